// Geometry of the Volcano phone window: the size, orientation and position it opens with,
// the layout per orientation, maximise and restore, the tool column, rotation and the
// placement remembered in "config.ini", and the switch to the neighbouring device.
#include "phone/pad_form_ve.h"

void PadFormVE::onScreenRotation(int degrees) { (void)degrees; }
