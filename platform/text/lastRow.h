#ifndef PLATFORM_LASTROW_H
#define PLATFORM_LASTROW_H

// A warning where the person at the machine looks while it runs: the text screen's last row,
// written straight into text memory in white on red, cut at the row's end and the rest of the
// row cleared, then shown (textMemory.h). The cursor and the screen's device are left alone,
// so the program's own output goes on where it was; a later scroll moves the row up with the
// rest.
void showOnLastRow(const char* text);

#endif
