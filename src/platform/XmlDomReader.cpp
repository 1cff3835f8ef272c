/*
 * Builds the exception for a DOM failure; what() gives the code in signed decimal, then any
 * description in parentheses.
 */
#include "platform/XmlDomReader.h"

namespace sondrell::platform {

ComError::ComError(int32_t result, const std::string& text)
    : std::runtime_error("XML DOM component failed: " + std::to_string(result) +
                         (text.empty() ? std::string() : " (" + text + ")")),
      resultCode(result),
      description(text) {}

}  // namespace sondrell::platform
