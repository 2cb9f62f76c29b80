/*
 * Reads, edits and writes one contact as a libxml2 tree, and checks contact bytes against a
 * built-in schema. Parse makes the objects, also for MakeEmpty, and each object owns its tree
 * until it is destroyed. A ContactField leads from the root through a collection and a labelled
 * item to one element; reading stops where a step is lacking, while setting a nonempty text builds
 * it. Edits stay in memory until the caller stores what Serialize returns. The schema check works
 * on bytes with a tree of its own, and parsing does not run it.
 */
#include "platform/hosts/contact_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstring>
#include <mutex>

namespace platform::hosts::contacts {

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Both functions that enter libxml2 without an existing document call this first. The once flag
// lets several threads arrive together while the initialisation runs a single time.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Keeps schema messages from reaching libxml2's default handler, which prints to stderr; callers
// learn only the yes or no.
void IgnoreError(void*, xmlErrorPtr) {}

// Compares the namespace address and not the prefix, so "c:contact" and a "contact" in a default
// namespace are both recognised. Child lists also hold text and comments, which the type test
// rules out before the namespace is looked at.
bool IsContactElement(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kContactNamespace) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Returns the first match among the direct children. A null parent gives null, so lookups can be
// chained without a test between them.
xmlNode* Child(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* child = parent->children; child; child = child->next)
    if (IsContactElement(child, name)) return child;
  return nullptr;
}

// The content is a copy allocated by libxml2 that must be released with xmlFree. It joins the text
// of all descendants, and a null result reads as empty.
std::string Text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Each wanted label must be present with the same case, but further labels do no harm: an item
// labelled "Voice" and "Business" satisfies a search for "Voice" alone. An empty list accepts any
// item, and an item without a LabelCollection passes only then.
bool HasLabels(xmlNode* item, const std::vector<const char*>& labels) {
  xmlNode* collection = Child(item, "LabelCollection");
  for (const char* wanted : labels) {
    bool found = false;
    for (xmlNode* label = collection ? collection->children : nullptr; label && !found; label = label->next)
      found = IsContactElement(label, "Label") && Text(label) == wanted;
    if (!found) return false;
  }
  return true;
}

// The child of that name, made (as the last child) when there is none.
xmlNode* EnsureChild(xmlNode* parent, const char* name) {
  if (xmlNode* child = Child(parent, name)) return child;
  // Taking over the parent's namespace is what lets Child find the new element later.
  return xmlNewChild(parent, parent->ns, X(name), nullptr);
}

// Setting null content removes the old children. The text is then added as raw characters, because
// xmlNodeSetContent would read "&" as the start of an entity; escaping happens when the document
// is written out. Any child elements of the node are lost.
void SetText(xmlNode* node, const std::string& text) {
  xmlNodeSetContent(node, nullptr);
  xmlNodeAddContentLen(node, X(text.c_str()), static_cast<int>(text.size()));
}

// Without the characters that XML 1.0 cannot carry (controls other than TAB, LF and CR; U+FFFE,
// U+FFFF); the text is UTF-8.
std::string XmlChars(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Made unsigned because bytes of multi-byte UTF-8 characters could otherwise be negative and
    // be dropped as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF; the mask 0xFE folds the two last bytes
    // into BE. Adding 2 here and 1 in the loop header passes over all three bytes.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    kept += text[i];
  }
  return kept;
}

// Finds the declaration already in scope at the root, so that what is added reuses it and does not
// declare the namespace again.
xmlNs* ContactNs(xmlNode* root) { return xmlSearchNsByHref(root->doc, root, X(kContactNamespace)); }

// The unbounded choices let elements come in any order and repeat. All item types share "Texts",
// so the schema does not tie a field to its kind of item. Directly under the contact, elements of
// other namespaces pass unchecked, but an unlisted one in the contact namespace is refused. Both
// dates must be full xs:dateTime values, so an empty one fails. A new field or collection used
// through ContactField must be listed here too.
const char kSchema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:c="http://schemas.microsoft.com/Contact"
    targetNamespace="http://schemas.microsoft.com/Contact" elementFormDefault="qualified"
    attributeFormDefault="qualified">
  <xs:complexType name="LabelCollection">
    <xs:sequence><xs:element name="Label" type="xs:string" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="Texts">
    <xs:choice minOccurs="0" maxOccurs="unbounded">
      <xs:element name="Value" type="xs:string"/>
      <xs:element name="Type" type="xs:string"/>
      <xs:element name="Address" type="xs:string"/>
      <xs:element name="Number" type="xs:string"/>
      <xs:element name="Street" type="xs:string"/>
      <xs:element name="Locality" type="xs:string"/>
      <xs:element name="Region" type="xs:string"/>
      <xs:element name="PostalCode" type="xs:string"/>
      <xs:element name="Country" type="xs:string"/>
      <xs:element name="FormattedName" type="xs:string"/>
      <xs:element name="GivenName" type="xs:string"/>
      <xs:element name="MiddleName" type="xs:string"/>
      <xs:element name="FamilyName" type="xs:string"/>
      <xs:element name="Prefix" type="xs:string"/>
      <xs:element name="Suffix" type="xs:string"/>
      <xs:element name="NickName" type="xs:string"/>
      <xs:element name="Company" type="xs:string"/>
      <xs:element name="Department" type="xs:string"/>
      <xs:element name="JobTitle" type="xs:string"/>
      <xs:element name="Office" type="xs:string"/>
      <xs:element name="Profession" type="xs:string"/>
      <xs:element name="LabelCollection" type="c:LabelCollection"/>
    </xs:choice>
  </xs:complexType>
  <xs:complexType name="ContactIDCollection">
    <xs:sequence><xs:element name="ContactID" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="NameCollection">
    <xs:sequence><xs:element name="Name" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="EmailAddressCollection">
    <xs:sequence><xs:element name="EmailAddress" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="PhoneNumberCollection">
    <xs:sequence><xs:element name="PhoneNumber" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="PhysicalAddressCollection">
    <xs:sequence><xs:element name="PhysicalAddress" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="DateCollection">
    <xs:sequence><xs:element name="Date" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="PositionCollection">
    <xs:sequence><xs:element name="Position" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="PersonCollection">
    <xs:sequence><xs:element name="Person" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="UrlCollection">
    <xs:sequence><xs:element name="Url" type="c:Texts" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:element name="contact">
    <xs:complexType>
      <xs:choice minOccurs="0" maxOccurs="unbounded">
        <xs:element name="CreationDate" type="xs:dateTime"/>
        <xs:element name="ContactIDCollection" type="c:ContactIDCollection"/>
        <xs:element name="NameCollection" type="c:NameCollection"/>
        <xs:element name="EmailAddressCollection" type="c:EmailAddressCollection"/>
        <xs:element name="PhoneNumberCollection" type="c:PhoneNumberCollection"/>
        <xs:element name="PhysicalAddressCollection" type="c:PhysicalAddressCollection"/>
        <xs:element name="DateCollection" type="c:DateCollection"/>
        <xs:element name="PositionCollection" type="c:PositionCollection"/>
        <xs:element name="PersonCollection" type="c:PersonCollection"/>
        <xs:element name="UrlCollection" type="c:UrlCollection"/>
        <xs:element name="Gender">
          <xs:simpleType>
            <xs:restriction base="xs:string">
              <xs:enumeration value="Male"/><xs:enumeration value="Female"/><xs:enumeration value="Unspecified"/>
            </xs:restriction>
          </xs:simpleType>
        </xs:element>
        <xs:element name="Notes" type="xs:string"/>
        <xs:any namespace="##other" processContents="skip"/>
      </xs:choice>
      <xs:attribute name="Version" type="xs:string"/>
      <xs:attribute name="ModificationDate" type="xs:dateTime"/>
      <xs:anyAttribute namespace="##other" processContents="skip"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

}  // namespace

// Null comes back for malformed XML and for a root other than "contact" in the contact namespace.
// The other methods rely on this root test: they use the root and its namespace without checking
// them again.
std::unique_ptr<ContactDocument> ContactDocument::Parse(const std::string& bytes) {
  InitLibrary();
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "entry.contact", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return nullptr;
  if (!IsContactElement(xmlDocGetRootElement(doc), "contact")) {
    // No object owns the tree yet, so it has to be released here.
    xmlFreeDoc(doc);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<ContactDocument>(new ContactDocument(doc));
}

std::unique_ptr<ContactDocument> ContactDocument::MakeEmpty() {
  // Going through Parse gives a new contact the same root and namespace declaration that a stored
  // one has.
  return Parse(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact c:Version=\"1\" xmlns:c=\"") +
               kContactNamespace + "\"/>\n");
}

ContactDocument::~ContactDocument() { xmlFreeDoc(static_cast<xmlDoc*>(doc_)); }

std::string ContactDocument::Serialize() const {
  xmlChar* out = nullptr;
  int size = 0;
  // The last argument, 0, turns off indentation, so no white space is added to the document. The
  // buffer belongs to libxml2's allocator and is copied before it is freed.
  xmlDocDumpFormatMemoryEnc(static_cast<xmlDoc*>(doc_), &out, &size, "UTF-8", 0);
  std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  xmlFree(out);
  return text;
}

std::optional<std::string> ContactDocument::Value(const ContactField& field) const {
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  // Without a collection the field is a direct child of the root, and the item, labels and index
  // are not used.
  if (!field.collection) {
    const xmlNode* element = Child(root, field.field);
    return element ? std::optional<std::string>(Text(element)) : std::nullopt;
  }
  xmlNode* collection = Child(root, field.collection);
  int seen = 0;
  for (xmlNode* item = collection ? collection->children : nullptr; item; item = item->next) {
    if (!IsContactElement(item, field.item) || !HasLabels(item, field.labels)) continue;
    // Only items with the right name and labels are counted. For index 1 the first match is passed
    // over (0 < 1) and the second is read (1 < 1 is false).
    if (seen++ < field.index) continue;
    const xmlNode* element = Child(item, field.field);
    // The item at the index settles the answer: if it lacks the field, later items are not tried.
    return element ? std::optional<std::string>(Text(element)) : std::nullopt;
  }
  return std::nullopt;
}

// Finds the item as Value does, then creates what is missing from the collection down to the
// field. The characters are filtered first, so a text made up only of dropped ones counts as
// empty.
void ContactDocument::SetValue(const ContactField& field, const std::string& text) {
  const std::string value = XmlChars(text);
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  xmlNode* owner = root;
  if (field.collection) {
    xmlNode* collection = Child(root, field.collection);
    int seen = 0;
    owner = nullptr;
    // The count goes up only for matching items, so when none is chosen, seen holds the number of
    // matches and is where the creation below starts.
    for (xmlNode* item = collection ? collection->children : nullptr; item && !owner; item = item->next)
      if (IsContactElement(item, field.item) && HasLabels(item, field.labels) && seen++ == field.index) owner = item;
    if (!owner) {
      // Leaves before anything is created, so an empty text does not add a bare collection or
      // item.
      if (value.empty()) return;
      if (!collection) collection = EnsureChild(root, field.collection);
      // Items up to the index, each with the labels.
      for (; seen <= field.index; ++seen) {
        // With one match present and index 2, seen starts at 1 and two items are made; the last
        // becomes the owner. The labels are needed on the filler items as well, or a later lookup
        // would not count them and would miss the index.
        owner = xmlNewChild(collection, root->ns, X(field.item), nullptr);
        if (field.labels.empty()) continue;
        xmlNode* labels = xmlNewChild(owner, root->ns, X("LabelCollection"), nullptr);
        // xmlNewTextChild takes the label as plain text, whereas xmlNewChild would expect "&" to
        // be escaped already.
        for (const char* label : field.labels) xmlNewTextChild(labels, root->ns, X("Label"), X(label));
      }
    }
  }
  xmlNode* element = Child(owner, field.field);
  // An empty text creates no element, but one that exists is emptied and stays in place, so Value
  // then returns an empty string and not nullopt.
  if (!element && value.empty()) return;
  SetText(element ? element : xmlNewChild(owner, root->ns, X(field.field), nullptr), value);
}

std::string ContactDocument::EntryId() const {
  // With no labels asked, the first ContactID is the one that counts, which is also the one
  // SetEntryId writes.
  return Value({"ContactIDCollection", "ContactID", "Value", {}, 0}).value_or(std::string());
}

void ContactDocument::SetEntryId(const std::string& id) {
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  xmlNode* collection = EnsureChild(root, "ContactIDCollection");
  // Each level is reused when present and made when not. Only the first ContactID's Value changes;
  // further ContactID items stay.
  SetText(EnsureChild(EnsureChild(collection, "ContactID"), "Value"), id);
}

std::string ContactDocument::CreationDate() const {
  return Value({nullptr, nullptr, "CreationDate", {}, 0}).value_or(std::string());
}

std::string ContactDocument::ModificationDate() const {
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  // The attribute is looked up by namespace, so an unqualified ModificationDate is not found. The
  // returned copy must be freed.
  xmlChar* value = xmlGetNsProp(root, X("ModificationDate"), X(kContactNamespace));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

void ContactDocument::SetCreationDate(const std::string& date) {
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  xmlNode* element = Child(root, "CreationDate");
  if (!element) {
    // The node is created unattached so that it can go in front of the existing children, where
    // xmlNewChild would append it. xmlAddPrevSibling needs a sibling to stand before, hence the
    // separate case for a root without children.
    element = xmlNewDocNode(root->doc, ContactNs(root), X("CreationDate"), nullptr);
    if (root->children) xmlAddPrevSibling(root->children, element);
    else xmlAddChild(root, element);
  }
  SetText(element, date);
}

void ContactDocument::SetModificationDate(const std::string& date) {
  xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
  // Replaces the value when the attribute exists and adds the attribute otherwise.
  xmlSetNsProp(root, ContactNs(root), X("ModificationDate"), X(date.c_str()));
}

// The same text that MatchesContactSchema compiles. ContactFolder::Open compares the stored
// "contact.xsd" with it, so a change to the schema reaches existing folders the next time they are
// opened.
const std::string& ContactSchema() {
  static const std::string schema = kSchema;
  return schema;
}

// Compiles the schema anew on each call and shares no state between calls. Bytes that are not
// well-formed XML give false, just like a document the schema refuses.
bool MatchesContactSchema(const std::string& bytes) {
  InitLibrary();
  // The size leaves out the array's terminating zero, which is not part of the XML.
  xmlSchemaParserCtxt* parser = xmlSchemaNewMemParserCtxt(kSchema, static_cast<int>(sizeof kSchema - 1));
  xmlSchemaSetParserStructuredErrors(parser, IgnoreError, nullptr);
  xmlSchema* schema = xmlSchemaParse(parser);
  xmlSchemaFreeParserCtxt(parser);
  if (!schema) return false;
  bool valid = false;
  if (xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "entry.contact", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
    xmlSchemaValidCtxt* context = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(context, IgnoreError, nullptr);
    // Zero means valid; a positive result is a validation error and -1 an internal one, and both
    // count as not valid.
    valid = xmlSchemaValidateDoc(context, doc) == 0;
    xmlSchemaFreeValidCtxt(context);
    xmlFreeDoc(doc);
  }
  xmlSchemaFree(schema);
  return valid;
}

}  // namespace platform::hosts::contacts
