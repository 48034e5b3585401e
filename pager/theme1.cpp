// The screen of pager1: a red and grey block logo over a box
// framed in dark grey; the digits in red, the chosen operator blinking red
// (bright cyan for operator 4 of four).
//
// With five operators the menu reads:
//
//          ░░▒▒▓▓▄▄▄▄▄▄·▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄·▄▄▄▄▄▄▄▄▓▓▒▒░░
//            ░▒▓                 ·     ·        ·                      ▓▒░
//              ░▒       ██   ██  ▀██▀  ██▀▀▀█▄  ██▀▀▀▀  ▄█▀▀▀█▄       ▒░
//              ▒▓       ██░  ██░  ██░░ ██░░░██░ ██░░░░░ ██░░░██░      ▓▒
//              ▓█       ▀█▄ ▄█▀░  ██░  ██▀██▀░░ ██▀▀▀   ██░  ██░      █▓
//              ▒▓        ▀█▄█▀░░  ██░  ██░░▀█▄  ██░░░░  ██░  ██░      ▓▒
//              ░▒         ▀█▀░░  ▄██▄  ██░  ██░ ██▄▄▄▄  ▀█▄▄▄█▀░      ▒░
//            ░▒▓        ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀░       ▓▒░
//                   ·        p  a  g  e  r     d  o  o  r         ·
//          ░░▒▒▓▓▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▓▓▒▒░░
//    ▄▄░░▒▒▓▓█▓▒░  ┌────---·····---────┌────---················---────┐░▒▓█▓▒░░▄▄
//      ▀▀ ▓▒░ ░    │      handle       ├        descriptions!        ░│ ░ ░▒▓ ▀▀
//         ▀▀▀░     ├────---·····---────┼────---················---────┤ ░▀▀▀
//                  │ [1]               │                              |░
//                  | [2]               │                              │
//                  │ [3]               │                              │
//                  │ [4]               │                              |░
//                  | [5]               │                              │
//                  ├────---·····---────┼────---················---────┤
//                  │ [CODER]:Quillon   │ Chose A Numba! [ ]           |
//                  | [ANSEE]:Tessaly   │                             ░│
//                  └────---·····---────┴────---················---────┘
#include "pager/theme.h"

// Holds constant data that drawMenu prints from top to bottom: 13 header lines, the first n menu
// lines, then 4 footer lines. Cursor rows are computed from headerCount and n, so the count must
// match the strings listed: with five operators the choice row is 13 + 5 + 2 = 20 and the prompt
// row 21. Columns must match the art too; the middle border at 36 leaves a handle 36 - 22 = 14
// columns. Label colours go through the colour-code writer, but highlights are sent raw and so are
// ANSI sequences. The header array is full, so another line needs a larger kMaxHeaderLines.
const ScreenTheme theme1 = {
    .headerLines =
        {
            "@CLS@       @X08\xB0\xB0\xB1\xB1\xB2\xB2\xDC\xDC\xDC\xDC\xDC\xDC@X05\xFA@X08\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC@X05\xFA@X08\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xB2\xB2\xB1\xB1\xB0\xB0",
            "         @X08\xB0\xB1\xB2                 @X05\xFA     \xFA        \xFA                      @X08\xB2\xB1\xB0",
            "           @X07\xB0\xB1       @X0C\xDB\xDB@X00   @X0C\xDB\xDB@X00  @X0C\xDF\xDB\xDB\xDF@X00  @X0C\xDB\xDB\xDF\xDF\xDF\xDB\xDC@X00  @X0C\xDB\xDB\xDF\xDF\xDF\xDF@X00  @X0C\xDC\xDB\xDF\xDF\xDF\xDB\xDC       @X07\xB1\xB0",
            "           @X07\xB1\xB2       @X0C\xDB\xDB@X08\xB0@X00  @X0C\xDB\xDB@X08\xB0@X00  @X0C\xDB\xDB@X08\xB0\xB0@X00 @X0C\xDB\xDB@X08\xB0\xB0\xB0@X0C\xDB\xDB@X08\xB0@X00 @X0C\xDB\xDB@X08\xB0\xB0\xB0\xB0\xB0@X00 @X0C\xDB\xDB@X08\xB0\xB0\xB0@X0C\xDB\xDB@X08\xB0      @X07\xB2\xB1",
            "           @X0C\xB2\xDB      @X40 @X4C\xDF\xDB\xDC@X40 @X4C\xDC\xDB\xDF@X48\xB0@X40  @X4C\xDB\xDB@X48\xB0@X40  @X4C\xDB\xDB\xDF\xDB\xDB\xDF@X48\xB0\xB0@X40 @X4C\xDB\xDB\xDF\xDF\xDF@X40   @X4C\xDB\xDB@X48\xB0@X40  @X4C\xDB\xDB@X48\xB0@X08      @X0C\xDB\xB2",
            "           @X07\xB1\xB2       @X00 @X04\xDF\xDB\xDC\xDB\xDF@X08\xB0\xB0@X00  @X04\xDB\xDB@X08\xB0@X00  @X04\xDB\xDB@X08\xB0\xB0@X04\xDF\xDB\xDC@X00  @X04\xDB\xDB@X08\xB0\xB0\xB0\xB0@X00  @X04\xDB\xDB@X08\xB0@X00  @X04\xDB\xDB@X08\xB0      @X07\xB2\xB1",
            "           @X07\xB0\xB1       @X00  @X04\xDF\xDB\xDF@X08\xB0\xB0@X00  @X04\xDC\xDB\xDB\xDC@X00  @X04\xDB\xDB@X08\xB0@X00  @X04\xDB\xDB@X08\xB0@X00 @X04\xDB\xDB\xDC\xDC\xDC\xDC@X00  @X04\xDF\xDB\xDC\xDC\xDC\xDB\xDF@X08\xB0      @X07\xB1\xB0",
            "         @X08\xB0\xB1\xB2        @X04\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF@X08\xB0       \xB2\xB1\xB0",
            "                @X05\xFA        @X03p  a  g  e  r     d  o  o  r         @X05\xFA",
            "       @X08\xB0\xB0\xB1\xB1\xB2\xB2\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xB2\xB2\xB1\xB1\xB0\xB0",
            " @X08\xDC\xDC\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xB2\xB1\xB0  \xDA\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xDA\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xBF\xB0\xB1\xB2\xDB\xB2\xB1\xB0\xB0\xDC\xDC",
            "   @X04\xDF\xDF @X0C\xB2\xB1\xB0 @X08\xB0    \xB3      @X07handle       @X08\xC3        @X07descriptions!        @X08\xB0\xB3 \xB0 @X0C\xB0\xB1\xB2 @X04\xDF\xDF",
            "      @X08\xDF\xDF\xDF\xB0     \xC3\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xB4 \xB0\xDF\xDF\xDF",
        },
    .headerCount = 13,
    .menuLines =
        {
            "               @X08\xB3 [@X041@X08]               \xB3                              |\xB0",
            "               @X08| [@X042@X08]               \xB3                              \xB3",
            "               @X08\xB3 [@X043@X08]               \xB3                              \xB3",
            "               @X08\xB3 [@X044@X08]               \xB3                              |\xB0",
            "               @X08| [@X045@X08]               \xB3                              \xB3",
        },
    .footerLines =
        {
            "               @X08\xC3\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xB4",
            "               @X08\xB3 [@X04CODER@X08]:@X07Quillon   @X08\xB3 @X07Chose A Numba@X08! [ ]           |",
            "               @X08| [@X04ANSEE@X08]:@X07Tessaly   @X08\xB3                             \xB0\xB3",
            "               @X08\xC0\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4---\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA---\xC4\xC4\xC4\xC4\xD9@X07",
        },
    .footerCount = 4,
    .choiceColumn = 54,
    .exitRowBase = 22,
    .middleBorderColumn = 36,
    .rightBorderColumn = 67,
    .labelColour = "@X07",
    .colonColour = "@X08",
    .highlight = "\x1b[0m\x1b[5;31m",
    .exceptionCount = 4,
    .exceptionOperator = 4,
    .exceptionHighlight = "\x1b[0m\x1b[5;1;36m",
};
