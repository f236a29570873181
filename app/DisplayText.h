#pragma once
#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>

// A static text for the live readings. Its text changes up to thirty times a
// second, so each character is drawn from an image made once for the font,
// instead of the text being shaped, laid out and rasterised on every change.
// It reads, sizes and looks as a centred label with the same text.
class TDisplayText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct TGlyph {
        QImage Image;   // the character's ink
        QPoint Origin;  // where the image sits against the pen position
        qreal Advance = 0;
    };
    const TGlyph &Glyph(QChar c);
    void ForgetGlyphsUnlessMadeFor(qreal ratio, const QColor &background);

    QHash<QChar, TGlyph> Glyphs;
    qreal GlyphRatio = 0;
    // The solid background the glyphs were drawn on, so that each is a plain
    // copy; invalid when they are transparent and blended instead.
    QColor GlyphBackground;
};
