// qx graphics services: the BGI operations velaro and tirsen call.
//
// One process-wide graphics state. Coordinates are pixels, x to the right, y downwards, origin at
// the top left; colours are numbers 0 to getmaxcolor(). All drawing is clipped to the screen.
// While graphics is off, the operations marked [needs graphics] write the BGI error text to
// standard output and end the program with exit status 255.
#pragma once

#include <cstdint>

enum graphics_drivers : int16_t {
    DETECT = 0,
    CGA = 1,
    MCGA = 2,
    EGA = 3,
    EGA64 = 4,
    EGAMONO = 5,
    IBM8514 = 6,
    HERCMONO = 7,
    ATT400 = 8,
    VGA = 9,
    PC3270 = 10,
};

enum graphics_errors : int16_t {
    grOk = 0,
    grNoInitGraph = -1,
    grNotDetected = -2,
    grFileNotFound = -3,
    grInvalidDriver = -4,
    grNoLoadMem = -5,
    grInvalidMode = -10,
    grError = -11,
    grIOerror = -12,
};

enum fill_patterns : int16_t { EMPTY_FILL = 0, SOLID_FILL = 1 };
enum font_names : int16_t { DEFAULT_FONT = 0 };
enum text_directions : int16_t { HORIZ_DIR = 0, VERT_DIR = 1 };

// A detection function answers the mode to use, or a negative number for "not this driver".
using detect_fn = int16_t (*)();

// Registers a driver under its upper-cased name; the same name again only replaces its detection
// function. Returns the driver number (11 + index), or grError (-11) when four are registered.
int16_t installuserdriver(const char* name, detect_fn detect);

// Starts graphics. With *driver == DETECT, registered detection functions run in order of
// registration and the first answer >= 0 picks that driver in that mode; else the VGA probe gives
// driver 9, mode 2 ("EGAVGA"). The driver file <NAME>.BGI is read from path, else the current
// folder, the program's folder, the install data folder. On failure graphics stays off and
// *driver holds the error code (-2, -3, -4, -5, -10, -12).
void initgraph(int16_t* driver, int16_t* mode, const char* path);
// The result of the last initgraph or installuserdriver, reset to grOk when read.
int16_t graphresult();
// Back to the video mode noted by initgraph: a blank text screen (spaces, attribute 0x07), cursor
// at the top left. The driver is dropped. No effect while graphics is off.
void closegraph();

int16_t getmaxx();      // width - 1 (0 while graphics is off)
int16_t getmaxy();      // height - 1 (0 while graphics is off)
int16_t getmaxcolor();  // [needs graphics] highest colour number

void setcolor(int16_t color);                       // [needs graphics] lines and text
void setfillstyle(int16_t pattern, int16_t color);  // [needs graphics] pattern 1 is solid
// [needs graphics] Fills every pixel with left <= x <= right, top <= y <= bottom; no outline.
void bar(int16_t left, int16_t top, int16_t right, int16_t bottom);
void cleardevice();                 // [needs graphics] whole screen colour 0, position (0, 0)
void moveto(int16_t x, int16_t y);  // [needs graphics]
// [needs graphics] One-pixel line from the position to (x, y), both ends drawn; the position
// becomes (x, y). Clipping never changes which on-screen pixels a line has.
void lineto(int16_t x, int16_t y);
// [needs graphics] Font 0 is the 8 x 8 bitmap font; each font pixel becomes a size x size block.
void settextstyle(int16_t font, int16_t direction, int16_t size);
// [needs graphics] Draws text with its top-left corner at (x, y) in the drawing colour.
void outtextxy(int16_t x, int16_t y, const char* text);
