#pragma once
// Hosts the kit's open-file dialog and folder browser in GTK's file chooser, beside its owner and never modal.
#include "platform/kit/components/file_dialog.h"

namespace ui::gtk {

void ShowFileChooser(const nim_comp::FileDialogRequest& request,
                     std::function<void(std::vector<std::wstring>)> done);

}  // namespace ui::gtk
