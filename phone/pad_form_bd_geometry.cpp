// Geometry of the Baidu phone window: sizes, orientation, rotation and the tool column.
#include "phone/pad_form_bd.h"

void PadFormBD::onScreenRotation(int) {}

void PadFormBD::setScreenMode(int portraitFlag) { portrait = portraitFlag; }

void PadFormBD::layoutVideo() {}

void PadFormBD::setToolColumnShown(bool shown) { toolColumnHidden = !shown; }

void PadFormBD::saveWindowPosition() {}
