#include "analysiswindow/StabilityPanel.h"
#include "analysiswindow/Looks.h"
#include "analysiswindow/StabilityTable.h"
#include "series/Texts.h"
#include "stability/ChannelKinds.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

TStabilityPanel::TStabilityPanel(std::map<QString, QLineEdit *> &figures, QWidget *parent) : QWidget(parent)
{
    TableNote = new QLabel(this);
    TableNote->setWordWrap(true);
    CreatePlot();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(CreateOptions());
    layout->addWidget(TableNote);
    // The plot is what a report shows: the user gives it the room it needs.
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("stability"));
    split->addWidget(CreateTables(figures));
    split->addWidget(StabilityPlot);
    split->setChildrenCollapsible(false);
    split->setSizes({1000, 1000});
    layout->addWidget(split, 1);
    Caption(TStabilityReadout{}, true);
}

QWidget *TStabilityPanel::CreateOptions()
{
    auto *box = new QWidget(this);
    DeviationChoice = new QComboBox(box);
    for (TDeviationKind kind : AllDeviationKinds) {
        DeviationChoice->addItem(QString::fromLatin1(Looks[Index(kind)].Label));
        DeviationChoice->setItemData(DeviationChoice->count() - 1, QString::fromUtf8(Looks[Index(kind)].Name),
                                     Qt::ToolTipRole);
    }
    DeviationChoice->setCurrentIndex(static_cast<int>(Index(TDeviationKind::Oadev)));
    SpacingChoice = new QComboBox(box);
    SpacingChoice->addItems({QString::fromUtf8("オクターブ"), QString::fromUtf8("ディケード")});
    DriftBox = new QCheckBox(QString::fromUtf8("ドリフト除去"), box);
    DriftBox->setToolTip(QString::fromUtf8("最小二乗の直線で周波数ドリフトを除いてから偏差を計算します"));
    ConfidenceChoice = new QComboBox(box);
    for (double c : Confidences)
        ConfidenceChoice->addItem(PercentText(c) + QStringLiteral(" %"));
    GapChoice = new QComboBox(box);
    GapChoice->addItems({QString::fromUtf8("厳密"), QString::fromUtf8("繋げる")});
    GapChoice->setAccessibleName(QStringLiteral("gaps"));
    GapChoice->setToolTip(QString::fromUtf8("欠測: 厳密は欠けた読みを含む項を使わず、繋げるは読みを詰めて並べた概算"));
    // Compact: the side shares the window's width with the plots.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char *, QWidget *> labelled[] = {
        {"偏差", DeviationChoice}, {"間隔", SpacingChoice}, {"信頼度", ConfidenceChoice}};
    int at = 0;
    for (const auto &[label, control] : labelled) {
        auto *caption = new QLabel(QString::fromUtf8(label), box);
        caption->setBuddy(control);
        grid->addWidget(caption, at / 2, 2 * (at % 2));
        grid->addWidget(control, at / 2, 2 * (at % 2) + 1);
        ++at;
    }
    grid->addWidget(DriftBox, 1, 2, 1, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("グラフ"), box), 2, 0);
    auto *ticks = new QGridLayout;
    ticks->setContentsMargins(0, 0, 0, 0);
    for (TDeviationKind kind : AllDeviationKinds) {
        QCheckBox *tick = new QCheckBox(QString::fromLatin1(Looks[Index(kind)].Label), box);
        tick->setToolTip(QString::fromUtf8(Looks[Index(kind)].Name));
        tick->setChecked(kind == TDeviationKind::Oadev);
        PlotBoxes[Index(kind)] = tick;
        const int k = static_cast<int>(Index(kind));
        ticks->addWidget(tick, k / 3, k % 3);
        connect(tick, &QCheckBox::toggled, this, [this] {
            if (ChoiceChanged)
                ChoiceChanged();
        });
    }
    grid->addLayout(ticks, 2, 1, 1, 3);
    // As labs draw it: a fraction of the mean (the nominal), or in hertz.
    HertzBox = new QCheckBox(QString::fromUtf8("グラフを Hz で"), box);
    // A check box: its accessible name is what the accessibility bus reads.
    HertzBox->setAccessibleName(QStringLiteral("stability unit"));
    HertzBox->setToolTip(QString::fromUtf8("グラフの縦軸: 外すと σ(τ) を平均周波数で割った無次元の値、"
                                           "入れると Hz (TDEV は常に秒)"));
    grid->addWidget(HertzBox, 3, 0, 1, 2);
    connect(HertzBox, &QCheckBox::toggled, this, [this] {
        if (ChoiceChanged)
            ChoiceChanged();
    });
    auto *gapCaption = new QLabel(QString::fromUtf8("欠測"), box);
    gapCaption->setBuddy(GapChoice);
    grid->addWidget(gapCaption, 3, 2);
    grid->addWidget(GapChoice, 3, 3);
    grid->setColumnStretch(4, 1);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);

    connect(DeviationChoice, &QComboBox::currentIndexChanged, this, [this] {
        // The table's deviation is drawn as well.
        PlotBoxes[Index(ChosenKind())]->setChecked(true);
        if (ChoiceChanged)
            ChoiceChanged(); // the table now on screen as of now
    });
    connect(SpacingChoice, &QComboBox::currentIndexChanged, this, [this] { Options(); });
    connect(ConfidenceChoice, &QComboBox::currentIndexChanged, this, [this] { Options(); });
    connect(DriftBox, &QCheckBox::toggled, this, [this] { Options(); });
    connect(GapChoice, &QComboBox::currentIndexChanged, this, [this] { Options(); });
    return box;
}

QWidget *TStabilityPanel::CreateTables(std::map<QString, QLineEdit *> &figures)
{
    auto *holder = new QWidget;
    auto *stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    for (TDeviationKind kind : AllDeviationKinds) {
        Tables.push_back(new TStabilityTable(kind, QString::fromLatin1(Looks[Index(kind)].Figures), figures, holder));
        stack->addWidget(Tables.back());
    }
    // The overlapping ADEV under its own name too; never on screen, as "adev" is.
    Tables.push_back(new TStabilityTable(TDeviationKind::Oadev, QStringLiteral("oadev"), figures, holder));
    stack->addWidget(Tables.back());
    stack->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(holder);
    scroll->setWidgetResizable(true);
    return scroll;
}

void TStabilityPanel::CreatePlot()
{
    StabilityPlot = MakeLogPlot(this);
    StabilityPlot->xAxis->setLabel(QString::fromUtf8("τ (s)"));
    StabilityPlot->yAxis->setLabel(UnitLabel(true));
    StabilityPlot->yAxis2->setLabel(QString::fromUtf8("TDEV (s)"));
    // The legend in a row of its own under the plot: over it, it would hide
    // the long taus of one noise or the short ones of another.
    QCPLegend *legend = StabilityPlot->legend;
    legend->setVisible(true);
    legend->setFont(font());
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(3); // two rows rather than a wide window
    legend->setBorderPen(Qt::NoPen);
    legend->setMargins(QMargins(0, 0, 0, 0));
    StabilityPlot->axisRect()->insetLayout()->take(legend);
    StabilityPlot->plotLayout()->addElement(1, 0, legend);
    StabilityPlot->plotLayout()->setRowStretchFactor(1, 0.001);
    StabilityPlot->plotLayout()->setRowSpacing(0);
    StabilityLines.Create(StabilityPlot, QString());
    StabilityLines.Fill(TStabilityReadout{}, {false, true, false, false, false, false}, true);
}

TDeviationKind TStabilityPanel::ChosenKind() const
{
    const int i = std::clamp(DeviationChoice->currentIndex(), 0, 5);
    return AllDeviationKinds[static_cast<std::size_t>(i)];
}

TTauSpacing TStabilityPanel::Spacing() const
{
    return SpacingChoice->currentIndex() == 1 ? TTauSpacing::Decade : TTauSpacing::Octave;
}

double TStabilityPanel::Confidence() const
{
    return Confidences[ConfidenceChoice->currentIndex() == 1 ? 1 : 0];
}

std::array<bool, 6> TStabilityPanel::Ticked() const
{
    std::array<bool, 6> ticked{};
    for (std::size_t k = 0; k < ticked.size(); ++k)
        ticked[k] = PlotBoxes[k]->isChecked();
    return ticked;
}

QWidget *TStabilityPanel::Table(const QString &name) const
{
    for (TStabilityTable *t : Tables)
        if (t->Name == name)
            return t;
    return nullptr;
}

void TStabilityPanel::ClearTables()
{
    for (TStabilityTable *t : Tables)
        t->Clear();
}

void TStabilityPanel::SetChannel(bool channel)
{
    if (channel == Channel)
        return;
    Channel = channel;
    for (TStabilityTable *t : Tables)
        t->SetVolts(channel);
    auto *kinds = qobject_cast<QStandardItemModel *>(DeviationChoice->model());
    for (TDeviationKind kind : AllDeviationKinds) {
        const bool shown = !channel || ForAChannel(kind);
        if (kinds)
            kinds->item(static_cast<int>(Index(kind)))->setEnabled(shown);
        PlotBoxes[Index(kind)]->setVisible(shown);
    }
    if (channel && !ForAChannel(ChosenKind()))
        DeviationChoice->setCurrentIndex(static_cast<int>(Index(TDeviationKind::Oadev)));
    // Volts are drawn as they are: a fraction of the mean means nothing for them.
    HertzBox->setEnabled(!channel);
}

void TStabilityPanel::Options()
{
    // Other taus: the rows are made afresh.
    if (Spacing() != SpacingShown)
        ClearTables();
    SpacingShown = Spacing();
    for (TStabilityTable *t : Tables)
        t->SetConfidence(Confidence());
    if (OptionsChanged)
        OptionsChanged();
}

void TStabilityPanel::ShowTables(const TStabilityReadout &readout, const QString &note, bool figured, bool everyTable)
{
    // The table on screen every frame; of those not on screen one a frame in
    // turn, and all with the bounds: each figure follows within a second,
    // for a fraction of the work.
    NextHidden = (NextHidden + 1) % Tables.size();
    for (std::size_t i = 0; i < Tables.size(); ++i) {
        TStabilityTable *t = Tables[i];
        if (everyTable || i == NextHidden || !t->isHidden())
            t->Show(readout.Rows(t->Kind), note);
    }
    Caption(readout, figured);
}

void TStabilityPanel::Caption(const TStabilityReadout &readout, bool figured)
{
    const TDeviationKind kind = ChosenKind();
    for (TStabilityTable *t : Tables)
        t->setVisible(t->Kind == kind && t->Name != QLatin1String("oadev"));
    QString caption = QString::fromUtf8("%1 (%2)、%3間隔、信頼度 %4 %")
                          .arg(QString::fromUtf8(Looks[Index(kind)].Name),
                               QString::fromLatin1(Looks[Index(kind)].Label),
                               Spacing() == TTauSpacing::Decade ? QString::fromUtf8("ディケード")
                                                                : QString::fromUtf8("オクターブ"),
                               PercentText(Confidence()));
    if (RemoveDrift())
        caption += QString::fromUtf8("、ドリフト除去 (%1 %2 を除いた値)")
                       .arg(Text(SignificantText(readout.DriftRemoved(), 4)),
                            Channel ? QStringLiteral("V/s") : QStringLiteral("Hz/s"));
    if (!figured)
        caption += QString::fromUtf8("、偏差を計算中");
    TableNote->setText(caption);
}

void TStabilityPanel::Draw(const std::vector<TCurves> &curves)
{
    std::array<bool, 6> ticked = Ticked();
    for (TDeviationKind kind : AllDeviationKinds)
        ticked[Index(kind)] = ticked[Index(kind)] && (!Channel || ForAChannel(kind));
    const std::array<bool, 6> none{};
    const bool fractional = Fractional() && !Channel;
    for (const TCurves &c : curves)
        c.Lines->Fill(*c.Readout, c.Shown ? ticked : none, fractional);
    StabilityPlot->yAxis->setLabel(Channel ? QString::fromUtf8("σ(τ) (V)") : UnitLabel(fractional));
    StabilityPlot->yAxis2->setVisible(ticked[Index(TDeviationKind::Tdev)]);
    StabilityPlot->rescaleAxes(true);
    // Whole decades, as read off a lab's plot: a grid line and a label at each.
    for (QCPAxis *axis : {StabilityPlot->xAxis, StabilityPlot->yAxis, StabilityPlot->yAxis2})
        FitDecades(axis);
    StabilityPlot->replot();
}

QString TStabilityPanel::UnitLabel(bool fractional)
{
    return fractional ? QString::fromUtf8("σ(τ) / 平均 (無次元)") : QString::fromUtf8("σ(τ) (Hz)");
}
