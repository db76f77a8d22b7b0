// Where console lines end up: the window's text box, standard output when
// headless, a recorder in tests. The writers only append at the end, trim the
// oldest text and ask for the length; they never read the text back.
#pragma once

#include "console.h"

#include <QString>

namespace talvoro {

class ConsoleSurface {
public:
    virtual ~ConsoleSurface() = default;
    // Appends plain text in one colour; "\r\n" is a line end.
    virtual void insertAtEnd(const QString& text, Rgb color) = 0;
    // Characters held, counted the surface's own way.
    virtual int length() const = 0;
    virtual void removeFirst(int count) = 0;
    virtual void clear() = 0;
};

} // namespace talvoro
