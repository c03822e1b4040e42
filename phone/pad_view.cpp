#include "phone/pad_view.h"

PadView::PadView(PadFormBase* owner) : owner(owner) {}
