#pragma once
// What happens to a macro recorded in a phone window once it stops: on worker thread 1 the file
// is uploaded and, when it got a link, registered with "/macro/add"; then "EVENT_RECORD_FINISHED"
// goes out. The upload holds copies of what it needs and is bound to no window: the window
// closes as it starts. A failure box appears over the window while it lives.
#include <cstdint>
#include <string>

#include "macrofile/evr_file_info.h"
#include "phone/pad_form_base.h"

namespace ui {
class Window;
}

// UI thread: posts the upload of the finished recording to thread 1.
void postMacroUpload(ui::Window& window, const EvrFileInfo& record, std::int32_t equipmentId,
                     const PhoneWindowServices& services);
