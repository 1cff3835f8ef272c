// The language file through the platform's XML DOM component. The calling
// thread must have initialised COM; where the component cannot be created,
// the file counts as not loaded.

#include <windows.h>

#include <msxml.h>
#include <oleauto.h>

#include <cwchar>

#include "ui/LanguageFile.h"

namespace sondrell::ui {

namespace {

// DOMDocument and IXMLDOMDocument.
const CLSID kDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kXmlDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Owns one COM reference and releases it at the end of its scope, so each early return in
// ReadLanguagePath gives back what it has acquired. Locals go in reverse order of declaration, the
// document last.
template <typename Interface>
class ComReference {
public:
    ComReference() = default;
    ~ComReference() {
        if (pointer != nullptr) pointer->Release();
    }
    // A copy would release the same reference twice.
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;
    // Gives a call the slot to fill. A pointer already held would be overwritten without a
    // Release, so each object receives once.
    Interface** Receive() { return &pointer; }
    Interface* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    Interface* pointer = nullptr;
};

// Pairs VariantInit with VariantClear, which also frees a string the value holds.
class Variant {
public:
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT value;
};

std::wstring FromAnsi(const char* text) {
    // With -1 as the source length the count includes the terminator: "abc" needs 4 characters,
    // and the resize below trims the result to 3. A count of 0 means the conversion failed.
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string ToAnsi(const wchar_t* text) {
    if (text == nullptr) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), length, nullptr, nullptr);
    ansi.resize(static_cast<std::size_t>(length - 1));
    return ansi;
}

}  // namespace

// Loads the file and walks the attributes of its root element up to the first one called Path, in
// any letter case. The result is nullopt if the file does not load or no such attribute turns up.
std::optional<std::string> ReadLanguagePath(const char* fileName) {
    ComReference<IXMLDOMDocument> document;
    const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    if (FAILED(CoCreateInstance(kDomDocument, nullptr, context, kXmlDomDocument,
                                reinterpret_cast<void**>(document.Receive()))) ||
        !document)
        return std::nullopt;

    Variant name;
    name.value.vt = VT_BSTR;
    // The variant owns this string from here on, and its destructor frees it.
    name.value.bstrVal = SysAllocString(FromAnsi(fileName).c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A file that cannot be loaded may be answered with S_FALSE, which FAILED lets through, so the
    // loaded flag is tested too.
    if (FAILED(document->load(name.value, &loaded)) || loaded != VARIANT_TRUE) return std::nullopt;

    ComReference<IXMLDOMElement> root;
    if (FAILED(document->get_documentElement(root.Receive())) || !root) return std::nullopt;
    ComReference<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(root->get_attributes(attributes.Receive())) || !attributes) return std::nullopt;
    for (;;) {
        // Declared inside the loop so that each pass releases its node before the next one is
        // fetched.
        ComReference<IXMLDOMNode> attribute;
        // The end of the list is reported as S_FALSE, a success code, hence the comparison with
        // S_OK.
        if (attributes->nextNode(attribute.Receive()) != S_OK || !attribute) return std::nullopt;
        BSTR attributeName = nullptr;
        if (FAILED(attribute->get_nodeName(&attributeName))) continue;
        const bool isPath = attributeName != nullptr && _wcsicmp(attributeName, L"Path") == 0;
        // The caller owns the name, so it is freed before the loop can continue or return.
        SysFreeString(attributeName);
        if (!isPath) continue;
        Variant value;
        if (FAILED(attribute->get_nodeValue(&value.value))) return std::nullopt;
        if (value.value.vt != VT_BSTR && FAILED(VariantChangeType(&value.value, &value.value, 0, VT_BSTR)))
            return std::nullopt;
        // The text is copied out before value is cleared. A null BSTR stands for an empty string
        // and gives empty text, not nullopt.
        return ToAnsi(value.value.bstrVal);
    }
}

}  // namespace sondrell::ui
