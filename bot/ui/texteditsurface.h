// The console surface on the window's QTextEdit: plain text with a colour per
// character, no markup. Keeps the end in view while the reader is there.
//
// Lines written in one turn of the event loop go into the document inside one
// edit block: the text is there at once, but the layout, the change signals
// and the scrolling happen once per turn instead of once per piece.
#pragma once

#include "consolesurface.h"

#include <QHash>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

class QTextEdit;

namespace talvoro {

class TextEditSurface : public ConsoleSurface {
public:
    explicit TextEditSurface(QTextEdit& edit);
    ~TextEditSurface() override;
    TextEditSurface(const TextEditSurface&) = delete;
    TextEditSurface& operator=(const TextEditSurface&) = delete;

    void insertAtEnd(const QString& text, Rgb color) override;
    int length() const override;
    void removeFirst(int count) override;
    void clear() override;

    // Ends the open batch now: layout, signals and scrolling catch up.
    void flush();

    // A batch is closed early once this many characters went in, so one long
    // turn never holds an unbounded edit open.
    static constexpr int kBatchChars = 4096;

private:
    void openBatch();
    const QTextCharFormat& formatFor(Rgb color);

    QTextEdit& edit_;
    bool pendingCr_ = false;
    QTextCursor cursor_;
    QTimer flushTimer_;
    bool batchOpen_ = false;
    bool followEnd_ = false; // the reader was at the end when the batch began
    int batchChars_ = 0;
    // One format object per colour: the document matches a format it has
    // seen by its cached hash instead of building and hashing a new one.
    QHash<quint32, QTextCharFormat> formats_;
};

} // namespace talvoro
