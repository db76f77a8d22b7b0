// The program's icon and pictures, drawn at run time so no image files ship.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace talvoro {

QIcon programIcon();
QPixmap aboutPicture(int width, int height);
QPixmap configBackground(int width, int height);

// Tahoma and MS Sans Serif from fonts-wine, when fontconfig does not already
// know them (it does not look in the wine folder by itself).
void loadWindowsFonts();

} // namespace talvoro
