#include "platform/XmlDomReader.h"

namespace sondrell::platform {

ComError::ComError(int32_t resultCode, const std::string& description)
    : std::runtime_error("XML DOM component failed: " + std::to_string(resultCode) +
                         (description.empty() ? std::string() : " (" + description + ")")),
      resultCode(resultCode),
      description(description) {}

}  // namespace sondrell::platform
