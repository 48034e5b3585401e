// The screen of pager2: a blue logo of dollar signs under an empty
// first row, the box in dark grey; the digits in blue, the chosen operator
// blinking bright cyan.
//
// With five operators the menu reads:
//
//
//           ⁿ          $$     $$  $$  $$$$$$s.  $$$$$$$  .s$$$$$s.       .
//        .             $$     $$  $$  $$    $$  $$       $$'   `$$     ⁿ    .
//             .        `$$   $$'  $$  $$$$$$S'  $$$$$    $$     $$        #
//          #             `$$$'    $$  $$   `$s  $$$$$$$  `$$$$$$$'   ⁿ
//      sS$ssS$ssS$ssS$ssS$ssS$ssS$s [ vireo pager ] S$ssS$ssS$ssS$ssS$ssS$ssS$ss
//    - paging -    ┌───────────────────│──────────────────────────────│─ · ·
//                  |      Handle       │      Descriptions!           |
//                  │──────────────────────────────────────────────────│
//                  |  1                │                              |
//                  │  2                |                              │
//                  :  3                │                              :
//                  │  4                │                              │
//                  │  5                │                              │
//                  │───────────────────:──────────────────────────────|
//                  | Coder: Brannoc    │ Chose a Numba! [ ]           │
//                  │ Gfx: Mirelle      │                              :
//                  └───────────────────│──────────────────────────────|
//                  .                   :                              .
//                                      .
//                                                                     :
#include "pager/theme.h"

// Supplies the screen's strings and the numbers that place the cursor on them. The first header
// line holds only @CLS@ but is still written as a line, so it takes row 1 and counts in
// headerCount; operator 1 lands on row 10. exitRowBase is the 9 header plus the 7 footer lines,
// which puts the exit on the last footer line, row 21 for five operators. With exceptionCount 0,
// highlightFor returns highlight for every choice and exceptionHighlight stays unused. When
// editing the art, put no hex digit straight after a \x byte, since the escape would absorb it.
const ScreenTheme theme2 = {
    .headerLines =
        {
            "@CLS@",
            "        @X0F\xFC          $$     $$  $$  $$$$$$@X07s.  @X0F$$$$$$$  @X07.s@X0F$$$$$@X07s.       @X09.",
            "     @X08.             @X09$$     $$  $$  $$    $$  $$       $$@X07'   `@X09$$     @X0F\xFC    @X08.",
            "          @X09.        @X07`@X01$$   $$@X07'  @X01$$  $$$$$$S@X07'  @X01$$$$$    $$     $$        @X07#",
            "       @X01#             @X08`$$$'    $$  $$   `$s  $$$$$$$  `$$$$$$$'   @X01\xFC",
            "   @X01s@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01s @X08[ vireo pager ] @X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss@X09S$@X01ss",
            " @X08- paging -    \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB3\xC4 \xFA \xFA",
            "               @X08|      @X0FHandle       @X08\xB3      @X0FDescriptions!           @X08|",
            "               @X08\xB3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB3",
        },
    .headerCount = 9,
    .menuLines =
        {
            "               @X08|  @X011                @X08\xB3                              |@X07",
            "               @X08\xB3  @X012                @X08|                              \xB3@X07",
            "               @X08:  @X013                @X08\xB3                              :@X07",
            "               @X08\xB3  @X014                @X08\xB3                              \xB3@X07",
            "               @X08\xB3  @X015                @X08\xB3                              \xB3@X07",
        },
    .footerLines =
        {
            "               @X08\xB3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4:\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4|",
            "               @X08| @X03Coder@X0F: @X07Brannoc    @X08\xB3 @X03Chose a Numba! @X07[ ]           @X08\xB3",
            "               @X08\xB3 @X03Gfx@X0F: @X07Mirelle      @X08\xB3                              :",
            "               @X08\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4|",
            "               @X08.                   :                              .",
            "                                   @X08.",
            "                                                                  @X08:@X07",
        },
    .footerCount = 7,
    .choiceColumn = 54,
    .exitRowBase = 16,
    .middleBorderColumn = 36,
    .rightBorderColumn = 67,
    .labelColour = "@X03",
    .colonColour = "@X0F",
    .highlight = "\x1b[0m\x1b[5;1;36m",
    .exceptionCount = 0,
    .exceptionOperator = 0,
    .exceptionHighlight = {},
};
