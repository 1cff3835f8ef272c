#include "platform/XmlDomReader.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
// msxml.h, not msxml2.h: msxml2.h redeclares CLSID_DOMDocument under a name
// that libuuid does not define.
#include <msxml.h>

#include <string>
#include <utility>
#include <vector>

namespace sondrell::platform {

// IXMLDOMDocument2 as msxml2.h declares it (that header cannot be included
// beside msxml.h): the document's setProperty. Outside the anonymous
// namespace: there, with no class deriving from it in this file, the compiler
// may take every call through it as unreachable.
struct XmlDomDocument2 : public IXMLDOMDocument {
    virtual HRESULT WINAPI get_namespaces(IUnknown** namespaceCollection) = 0;
    virtual HRESULT WINAPI get_schemas(VARIANT* otherCollection) = 0;
    virtual HRESULT WINAPI putref_schemas(VARIANT otherCollection) = 0;
    virtual HRESULT WINAPI validate(IXMLDOMParseError** errorObj) = 0;
    virtual HRESULT WINAPI setProperty(BSTR name, VARIANT value) = 0;
    virtual HRESULT WINAPI getProperty(BSTR name, VARIANT* value) = 0;
};

namespace {

template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer != nullptr) pointer->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComPtr& operator=(ComPtr&&) = delete;

    Interface** Out() { return &pointer; }
    void** OutVoid() { return reinterpret_cast<void**>(&pointer); }
    Interface* Get() const { return pointer; }
    // A missing interface used as a pointer is reported like the component does.
    Interface* operator->() const {
        if (pointer == nullptr) throw ComError(static_cast<int32_t>(E_POINTER), "");
        return pointer;
    }

private:
    Interface* pointer = nullptr;
};

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR owned) : text(owned) {}
    ~Bstr() { SysFreeString(text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* Out() { return &text; }
    BSTR Get() const { return text; }

private:
    BSTR text = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT value;
};

std::string DescribeError(IUnknown* source, REFIID iid) {
    if (source == nullptr) return {};
    ComPtr<ISupportErrorInfo> support;
    if (FAILED(source->QueryInterface(IID_ISupportErrorInfo, support.OutVoid())) || support.Get() == nullptr)
        return {};
    if (support.Get()->InterfaceSupportsErrorInfo(iid) != S_OK) return {};
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK || info.Get() == nullptr) return {};
    Bstr description;
    if (FAILED(info.Get()->GetDescription(description.Out())) || description.Get() == nullptr) return {};
    const int length = WideCharToMultiByte(CP_ACP, 0, description.Get(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_ACP, 0, description.Get(), -1, text.data(), length, nullptr, nullptr);
    return text.data();
}

void Check(HRESULT result, IUnknown* source, REFIID iid) {
    if (FAILED(result)) throw ComError(static_cast<int32_t>(result), DescribeError(source, iid));
}

[[noreturn]] void ThrowLastError() {
    throw ComError(static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())), "");
}

std::string ToAnsi(BSTR text) {
    if (text == nullptr || *text == L'\0') return {};
    const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) ThrowLastError();
    std::vector<char> ansi(static_cast<std::size_t>(length));
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), length, nullptr, nullptr) <= 0) ThrowLastError();
    return ansi.data();
}

BSTR ToAutomationString(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) ThrowLastError();
    std::vector<wchar_t> wide(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length) <= 0) ThrowLastError();
    BSTR result = SysAllocString(wide.data());
    if (result == nullptr) throw ComError(static_cast<int32_t>(E_OUTOFMEMORY), "");
    return result;
}

void WalkAttributes(IXMLDOMNode* node, XmlDomSink& sink) {
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    Check(node->get_attributes(attributes.Out()), node, IID_IXMLDOMNode);
    if (attributes.Get() == nullptr) return;
    // From the first item, whatever an earlier walk left the cursor at.
    Check(attributes->reset(), attributes.Get(), IID_IXMLDOMNamedNodeMap);
    for (;;) {
        ComPtr<IXMLDOMNode> item;
        Check(attributes->nextNode(item.Out()), attributes.Get(), IID_IXMLDOMNamedNodeMap);
        if (item.Get() == nullptr) return;
        ComPtr<IXMLDOMAttribute> attribute;
        const HRESULT queried = item->QueryInterface(IID_IXMLDOMAttribute, attribute.OutVoid());
        if (FAILED(queried) && queried != E_NOINTERFACE) Check(queried, item.Get(), IID_IXMLDOMNode);
        Variant value;
        Check(attribute->get_nodeValue(&value.value), attribute.Get(), IID_IXMLDOMAttribute);
        if (value.value.vt != VT_BSTR)
            Check(VariantChangeType(&value.value, &value.value, 0, VT_BSTR), attribute.Get(), IID_IXMLDOMAttribute);
        const std::string valueText = ToAnsi(value.value.bstrVal);
        Bstr name;
        Check(attribute->get_nodeName(name.Out()), attribute.Get(), IID_IXMLDOMAttribute);
        sink.Attribute(ToAnsi(name.Get()).c_str(), valueText.c_str());
    }
}

// Reports an element node (name, attributes) to sink and hands back its child
// list, which may be null; false, with nothing reported, for any other node.
bool ReportElement(IXMLDOMNode* node, XmlDomSink& sink, ComPtr<IXMLDOMNodeList>& children) {
    DOMNodeType type = NODE_INVALID;
    Check(node->get_nodeType(&type), node, IID_IXMLDOMNode);
    if (type != NODE_ELEMENT) return false;
    Bstr name;
    Check(node->get_nodeName(name.Out()), node, IID_IXMLDOMNode);
    sink.Element(ToAnsi(name.Get()).c_str());
    WalkAttributes(node, sink);
    Check(node->get_childNodes(children.Out()), node, IID_IXMLDOMNode);
    if (children.Get() != nullptr) Check(children->reset(), children.Get(), IID_IXMLDOMNodeList);
    return true;
}

// Walks the element root and its subtree into sink in document order, with a
// stack of the open child lists in place of a recursion. Stops with false at
// the first element deeper than kMaxXmlDepth.
bool Walk(IXMLDOMNode* root, XmlDomSink& sink) {
    std::vector<ComPtr<IXMLDOMNodeList>> open;
    ComPtr<IXMLDOMNodeList> rootChildren;
    if (!ReportElement(root, sink, rootChildren) || rootChildren.Get() == nullptr) return true;
    open.push_back(std::move(rootChildren));
    while (!open.empty()) {
        ComPtr<IXMLDOMNode> child;
        Check(open.back()->nextNode(child.Out()), open.back().Get(), IID_IXMLDOMNodeList);
        if (child.Get() == nullptr) {
            open.pop_back();
            if (!open.empty()) sink.EndChild();  // the end of a child element's list
            continue;
        }
        // The child lies one level below the element whose list is open.
        if (static_cast<int>(open.size()) >= kMaxXmlDepth) {
            DOMNodeType type = NODE_INVALID;
            Check(child->get_nodeType(&type), child.Get(), IID_IXMLDOMNode);
            if (type == NODE_ELEMENT) return false;
        }
        sink.BeginChild();
        ComPtr<IXMLDOMNodeList> children;
        if (ReportElement(child.Get(), sink, children) && children.Get() != nullptr) {
            open.push_back(std::move(children));
            continue;
        }
        sink.EndChild();
    }
    return true;
}

// Receives nothing: the first walk only proves the depth.
class NullSink final : public XmlDomSink {
public:
    void Element(const char*) override {}
    void Attribute(const char*, const char*) override {}
    void BeginChild() override {}
    void EndChild() override {}
};

constexpr IID kIidXmlDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// MSXML's own parser is given a depth limit too, so that it never builds an
// unbounded tree: one more than ours, so that the walk below still decides at
// the limit (MSXML 3.0 SP4 and later know the property; where it is unknown
// or not honoured, the walk still refuses a deeper file).
void LimitParserDepth(IXMLDOMDocument* document) {
    ComPtr<XmlDomDocument2> second;
    if (FAILED(document->QueryInterface(kIidXmlDomDocument2, second.OutVoid())) || second.Get() == nullptr) return;
    Variant depth;
    depth.value.vt = VT_I4;
    depth.value.lVal = kMaxXmlDepth + 1;
    Bstr name(SysAllocString(L"MaxElementDepth"));
    if (name.Get() != nullptr) second.Get()->setProperty(name.Get(), depth.value);
}

}  // namespace

bool ReadXmlFile(const char* fileName, XmlDomSink& sink) {
    ComPtr<IXMLDOMDocument> document;
    const HRESULT created =
        CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IXMLDOMDocument, document.OutVoid());
    if (FAILED(created) && created != E_NOINTERFACE) Check(created, nullptr, IID_IXMLDOMDocument);
    // Synchronous load; no DTD, external entity or validation is fetched.
    Check(document->put_async(VARIANT_FALSE), document.Get(), IID_IXMLDOMDocument);
    Check(document->put_resolveExternals(VARIANT_FALSE), document.Get(), IID_IXMLDOMDocument);
    Check(document->put_validateOnParse(VARIANT_FALSE), document.Get(), IID_IXMLDOMDocument);
    LimitParserDepth(document.Get());

    Variant source;
    source.value.vt = VT_BSTR;
    source.value.bstrVal = ToAutomationString(fileName);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A missing or malformed file gives S_FALSE with the flag false: test the flag.
    Check(document->load(source.value, &loaded), document.Get(), IID_IXMLDOMDocument);
    if (loaded != VARIANT_TRUE) return false;

    ComPtr<IXMLDOMElement> element;
    document->get_documentElement(element.Out());
    if (element.Get() == nullptr) return false;
    ComPtr<IXMLDOMNode> node;
    const HRESULT queried = element->QueryInterface(IID_IXMLDOMNode, node.OutVoid());
    if (FAILED(queried) && queried != E_NOINTERFACE) Check(queried, element.Get(), IID_IXMLDOMElement);
    // A file nested too deeply does not load: the depth is proven before the
    // sink receives anything.
    NullSink depthOnly;
    if (!Walk(node.operator->(), depthOnly)) return false;
    Walk(node.operator->(), sink);
    return true;
}

}  // namespace sondrell::platform
