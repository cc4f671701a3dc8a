#pragma once
// The rule for a login ID, shared by the client (login window, registration, quillmarch-sync)
// and the service (registration): the ID names the user's folder beside the program, so it must
// be a plain name that is none of the program's own folders or files. Standard C++ only.
#include <string>
#include <string_view>
#include <vector>

namespace rules {
// Folder and file names the program keeps beside itself, compared without case (ASCII).
const std::vector<std::string_view>& reservedFolderNames();
// `userId` in UTF-8. Blanks at either end are refused: the client trims them before sending.
bool isUsableLoginId(std::string_view userId);
} // namespace rules
