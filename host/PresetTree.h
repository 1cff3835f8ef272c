#pragma once
// An XML preset as the host hands it to InitializeXml: the document element
// of a file and its child elements with their attributes, built in the
// records of sondrell/settings_tree.h from the command's own reading of the
// file (pugixml). Only the two levels a preset uses are built.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sondrell/settings_tree.h"

namespace sondrell::host {

struct PresetTreeDeleter {
    void operator()(XmlSettingsDocument* root) const;
};
using PresetTree = std::unique_ptr<XmlSettingsDocument, PresetTreeDeleter>;

// Null with a message when the file is missing, not well-formed, or holds
// none of the five preset values.
PresetTree LoadPresetTree(const std::string& path, std::string* error);

// A preset element built in memory: <sondrell><Key Value="value"/>...</sondrell>
// (an empty list gives the bare element, for SavePresetXml to fill). Null
// when out of memory.
PresetTree BuildPresetTree(const std::vector<std::pair<std::string, std::string>>& values);
// The Value attribute of each child element, by the child's name in lower case.
std::map<std::string, std::string> PresetTreeValues(const XmlSettingsDocument& root);

}  // namespace sondrell::host
