#include "DisplayText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

void TDisplayText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange || event->type() == QEvent::StyleChange)
        Glyphs.clear();
    QLabel::changeEvent(event);
}

const TDisplayText::TGlyph &TDisplayText::Glyph(QChar c)
{
    const qreal ratio = devicePixelRatioF();
    if (ratio != GlyphRatio) {
        Glyphs.clear();
        GlyphRatio = ratio;
    }
    auto found = Glyphs.constFind(c);
    if (found != Glyphs.constEnd())
        return *found;

    const QFontMetricsF metrics(font());
    const QString text(c);
    TGlyph glyph;
    glyph.Advance = metrics.horizontalAdvance(text);
    // The ink box, a pixel wider each way for antialiasing.
    const QRect ink = metrics.boundingRect(text).toAlignedRect().adjusted(-1, -1, 1, 1);
    glyph.Origin = ink.topLeft();
    glyph.Image = QImage(ink.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    glyph.Image.setDevicePixelRatio(ratio);
    glyph.Image.fill(Qt::transparent);
    if (!ink.isEmpty()) {
        QPainter painter(&glyph.Image);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        painter.drawText(QPointF(-ink.left(), -ink.top()), text);
    }
    return *Glyphs.insert(c, glyph);
}

void TDisplayText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QString shown = text();
    if (shown.isEmpty())
        return;
    qreal width = 0;
    for (QChar c : shown)
        width += Glyph(c).Advance;
    // Centred both ways on the line's full height, as a label places it.
    const QFontMetricsF metrics(font());
    const QRectF room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    qreal pen = room.left() + (room.width() - width) / 2;
    const qreal baseline = room.top() + (room.height() - metrics.height()) / 2 + metrics.ascent();
    painter.setClipRect(contentsRect());
    for (QChar c : shown) {
        const TGlyph &glyph = Glyph(c);
        painter.drawImage(QPointF(std::round(pen) + glyph.Origin.x(), std::round(baseline) + glyph.Origin.y()),
                          glyph.Image);
        pen += glyph.Advance;
    }
}
