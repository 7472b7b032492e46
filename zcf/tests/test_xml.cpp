/*
 * Pins down which input the XML dialect accepts and how the resulting tree is searched. Documents
 * are parsed from memory through the small helper, except for one load of a missing file. Rejected
 * input is checked by its recorded code as well as by the result, so a failure for another reason
 * shows up.
 */
#include <gtest/gtest.h>

#include <string>

#include "zcf/error.h"
#include "zcf/text.h"
#include "zcf/xml.h"

using namespace zym::zcf;
using namespace zym::zcf::xml;

namespace {
// Passes the length along, so the parser sees the bytes without relying on a terminator.
bool parse(Document& d, std::string_view text) {
  return d.parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
std::string attr(const Element* e, std::u16string_view name) {
  const Attribute* a = e ? e->attribute(name) : nullptr;
  return a ? lowBytes(a->value) : "<none>";
}
}  // namespace

TEST(Xml, DialectTable) {
  // Some rejections are indirect. A byte-order mark decodes to the unit 0xFEFF, which is neither
  // blank nor '<'. "</b >" and a foreign "</c>" are not the awaited end tag, so they are read as
  // child elements and fail at the '/'. In the cut sequence the closing quote stands where a
  // continuation byte is due.
  struct Case {
    const char* what;
    std::string input;
    bool accepted;
  } cases[] = {
      {"plain", "<a x=\"1\"/>", true},
      {"declaration and blanks", "\r\n <?xml version=\"1.0\"?>\n<a/>", true},
      {"byte-order mark", "\xEF\xBB\xBF<a/>", false},
      {"text before root", "x<a/>", false},
      {"unterminated declaration", "<?xml <a/>", false},
      {"blanks around '='", "<a x = \"1\"/>", false},
      {"blank after '=' only", "<a x= \"1\"/>", false},
      {"single quotes", "<a x='1'/>", true},
      {"'<' in a value", "<a x=\"<\"/>", false},
      {"unterminated value", "<a x=\"1/>", false},
      {"end tag with a blank", "<a><b>t</b ></a>", false},
      {"comment with a blank", "<a><!-- note --><b/></a>", true},
      {"comment without a blank", "<a><!--note--><b/></a>", false},
      {"unterminated comment", "<a><!-- note <b/></a>", false},
      {"no end tag", "<a><b x='1'>text", true},
      {"'/' not followed by '>'", "<a/ >", false},
      {"foreign end tag", "<a><b></c></b></a>", false},
      {"&#65; and &#x41;", "<a x='&#65;&#x41;'/>", true},
      {"upper-case X", "<a x='&#X41;'/>", false},
      {"bare '&'", "<a>fish & chips</a>", false},
      {"unknown name", "<a>&nbsp;</a>", false},
      {"reference 0", "<a>&#0;</a>", false},
      {"reference above 16 bits", "<a>&#x10000;</a>", false},
      {"reference without digits", "<a>&#;</a>", false},
      {"two-byte UTF-8", "<a x='\xC3\xA9'/>", true},
      {"three-byte UTF-8", "<a x='\xE2\x82\xAC'/>", true},
      {"four-byte UTF-8", "<a x='\xF0\x9F\x98\x80'/>", false},
      {"stray continuation byte", "<a x='\x80'/>", false},
      {"cut sequence", "<a x='\xE2\x82'/>", false},
  };
  for (const auto& c : cases) {
    Document d;
    // Without this, the code left by an earlier case would satisfy the check below.
    clearLastError();
    EXPECT_EQ(parse(d, c.input), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(lastError(), kErrorXml) << c.what;
      EXPECT_EQ(d.root(), nullptr) << c.what;
    }
  }
}

TEST(Xml, ReferencesAreDecodedOnceAtAnyDepth) {
  Document d;
  // The seven references in v cover the decimal and hexadecimal forms and all five names.
  // "&amp;lt;" must end as "&lt;": a second decoding pass would turn it into '<'.
  ASSERT_TRUE(parse(d, "<a v='&#65;&#x41;&lt;&gt;&amp;&apos;&quot;'><b><c w='&amp;lt;'>&amp;amp;</c></b></a>"));
  EXPECT_EQ(attr(d.root(), u"v"), "AA<>&'\"");
  const Element* c = d.root()->find(u"c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(attr(c, u"w"), "&lt;");
  EXPECT_EQ(lowBytes(c->children[0]->text), "&amp;");
  EXPECT_EQ(d.root()->attribute(u"v")->value.size(), 7u);
}

TEST(Xml, UnicodeUnits) {
  Document d;
  ASSERT_TRUE(parse(d, "<a x='\xC3\xA9\xE2\x82\xAC'/>"));
  // Compared as 16-bit units, because attr() would cut 0x20AC to 0xAC.
  EXPECT_EQ(d.root()->attribute(u"x")->value, u"\u00E9\u20AC");
}

TEST(Xml, DeclarationKeptUpTo255Characters) {
  Document d;
  ASSERT_TRUE(parse(d, "<?xml version=\"1.0\"?><a/>"));
  EXPECT_EQ(d.declaration(), u"<?xml version=\"1.0\"?>");
  // 6 + 250 + 2 = 258 units, above the limit of 255: the document still loads, but the declaration
  // is not kept.
  std::string longDecl = "<?xml " + std::string(250, 'v') + "?><a/>";
  ASSERT_TRUE(parse(d, longDecl));
  EXPECT_TRUE(d.declaration().empty());
}

// Start tags alone are enough, since input that ends inside an element is accepted. 256 of them
// use depths 0 to 255; the next would be at depth 256.
TEST(Xml, DepthLimit) {
  auto nested = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "<e>";
    return s;
  };
  Document d;
  EXPECT_TRUE(parse(d, nested(kMaxDepth)));
  clearLastError();
  EXPECT_FALSE(parse(d, nested(kMaxDepth + 1)));
  EXPECT_EQ(lastError(), kErrorXml);
  // Stops at the same depth as the case before, so the recursion does not grow with the input.
  EXPECT_FALSE(parse(d, nested(100000)));
}

TEST(Xml, DottedPathSearchAndChildWalk) {
  Document d;
  ASSERT_TRUE(parse(d,
                    "<ROOT><!-- FIRMWARE_PACKAGE --><OUTER><FIRMWARE_PACKAGE n='deep'>"
                    "<NETWORK_ID_DESCRIPTION><NetworkIdItem NETWORK_ID='1'/>text<!-- x -->"
                    "<Other/><NetworkIdItem NETWORK_ID='2'/></NETWORK_ID_DESCRIPTION>"
                    "</FIRMWARE_PACKAGE></OUTER><FIRMWARE_PACKAGE n='later'/></ROOT>"));
  const Element* root = d.root();
  EXPECT_EQ(attr(root->find(u"FIRMWARE_PACKAGE"), u"n"), "deep");  // depth first, comment skipped
  EXPECT_EQ(root->find(u"ROOT"), root);
  // ROOT is stripped and the remainder is searched depth first, so the element inside OUTER wins
  // over the direct child that comes later.
  EXPECT_EQ(attr(root->find(u"ROOT.FIRMWARE_PACKAGE"), u"n"), "deep");
  const Element* nid = root->find(u"NETWORK_ID_DESCRIPTION");
  ASSERT_NE(nid, nullptr);
  EXPECT_EQ(root->find(u"firmware_package"), nullptr);  // names are case-sensitive

  size_t index = 0;
  std::vector<std::string> ids;
  while (const Element* e = nid->nextChild(index, u"NetworkIdItem")) ids.push_back(attr(e, u"NETWORK_ID"));
  // The text, the comment and the element of another name between the two matches are stepped
  // over.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  // The finished walk left index at the end, so a new one has to start from 0.
  index = 0;
  std::vector<std::string> names;
  while (const Element* e = nid->nextChild(index, nullptr)) names.push_back(lowBytes(e->name));
  EXPECT_EQ(names, (std::vector<std::string>{"NetworkIdItem", "Other", "NetworkIdItem"}));
  EXPECT_EQ(nid->attribute(u"missing"), nullptr);
}

TEST(Xml, LoadFromAMissingFileGivesTheFileError) {
  Document d;
  clearLastError();
  EXPECT_FALSE(d.load("/nonexistent-zcf-dir/PackageInfo.xml"));
  // The reader's own code must come through; load() returns before parsing and records no XML
  // error over it.
  EXPECT_EQ(lastError(), kErrorFileOpen);
}
