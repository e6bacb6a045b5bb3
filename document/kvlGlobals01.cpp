#include "kvlGlobals01.h"

namespace kvl {

TConfigData ConfigData{};
std::int32_t CurrentScreen = 0;
std::array<Shape *, PixelCount> PixelCells{};

void InitializeGlobals()
{
    for (TScreenRec &screen : ConfigData.screens)
        screen.stored = 0;
    CurrentScreen = 0;
}

} // namespace kvl
