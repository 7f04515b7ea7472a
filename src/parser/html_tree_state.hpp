// The state of the HTML5 tree builder (WHATWG HTML 13.2.6) as the page's tokens move it, with no
// node built: the stack of open elements, the list of active formatting elements, the insertion
// modes, the head and form element pointers and the flags. It follows the tree builder of the
// HTML5 parser the page is handed to, deviations included (the names of the elements it knows,
// its scopes, its end tags in foreign content and its handling of template contents), so that the
// reader in front of the parser knows what the parser's tokenizer meets (which start tags switch
// it to RCDATA, RAWTEXT, script data or PLAINTEXT, and where a CDATA section may begin), how deep
// the tree is, and which elements are open at any point of the page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "parser/html_tokenizer.hpp"

namespace veldcrawl::parser {

// The element names the HTML5 parser knows, in its own order; every other name is `unknown`, and
// its tree builder takes any two unknown HTML elements for the same.
enum class HtmlTag : std::uint8_t {
  html, head, title, base, link, meta, style, script, noscript, template_, body, article, section, nav, aside,
  h1, h2, h3, h4, h5, h6, hgroup, header, footer, address, p, hr, pre, blockquote, ol, ul, li, dl, dt, dd,
  figure, figcaption, main, div, a, em, strong, small, s, cite, q, dfn, abbr, data, time, code, var, samp, kbd,
  sub, sup, i, b, u, mark, ruby, rt, rp, bdi, bdo, span, br, wbr, ins, del, image, img, iframe, embed, object,
  param, video, audio, source, track, canvas, map, area, math, mi, mo, mn, ms, mtext, mglyph, malignmark,
  annotation_xml, svg, foreignobject, desc, table, caption, colgroup, col, tbody, thead, tfoot, tr, td, th, form,
  fieldset, legend, label, input, button, select, datalist, optgroup, option, textarea, keygen, output, progress,
  meter, details, summary, menu, menuitem, applet, acronym, bgsound, dir, frame, frameset, noframes, isindex,
  listing, xmp, nextid, noembed, plaintext, rb, strike, basefont, big, blink, center, font, marquee, multicol,
  nobr, spacer, tt, rtc, unknown
};
inline constexpr std::size_t kHtmlTagCount = static_cast<std::size_t>(HtmlTag::unknown) + 1;

// The tag of a name as the tokenizer builds it (ASCII lower case). isindex, which the parser still
// knows by a rule the HTML standard retired, is `unknown`: the reader gives the parser another
// unknown name for it (kIsindexStandIn).
[[nodiscard]] HtmlTag html_tag_of(std::string_view lowered_name);
// The name of a known tag ("annotation-xml" for annotation_xml); empty for unknown.
[[nodiscard]] std::string_view html_tag_name(HtmlTag tag);
// The name the HTML5 parser gives an attribute written `raw`: ASCII lower case, NUL as U+FFFD
// (the reader writes a NUL that begins a name as U+FFFD, which the parser would drop).
[[nodiscard]] std::string html_attribute_key(std::string_view raw);

enum class HtmlNamespace : std::uint8_t { html, svg, mathml };

enum class HtmlInsertionMode : std::uint8_t {
  initial, before_html, before_head, in_head, in_head_noscript, after_head, in_body, text, in_table,
  in_table_text, in_caption, in_column_group, in_table_body, in_row, in_cell, in_select, in_select_in_table,
  in_template, after_body, in_frameset, after_frameset, after_after_body, after_after_frameset
};

// How an element came to be.
enum class HtmlOrigin : std::uint8_t {
  // From its own start tag.
  tag,
  // Made by the tree builder on a token of another name (html, head, body, tbody, tr, colgroup,
  // a p or br for an end tag); it has no start tag text.
  implied,
  // A copy of a formatting element made by the tree builder (reconstruction or adoption); it has
  // its original's start tag.
  copy,
};

struct HtmlOpenElement {
  // Unique among the elements of one parse, so that the stack and the list of active formatting
  // elements can share one element.
  std::uint32_t id = 0;
  HtmlTag tag = HtmlTag::unknown;
  HtmlNamespace ns = HtmlNamespace::html;
  HtmlOrigin origin = HtmlOrigin::tag;
  // An HTML integration point (svg foreignObject, desc and title; a MathML annotation-xml whose
  // encoding is text/html or application/xhtml+xml).
  bool html_integration_point = false;
  // Placed before a table rather than inside the table element that was the current node.
  bool fostered = false;
  // A template element whose contents are the shadow root of the element below it on the stack
  // (a declarative shadow root, HTML 13.2.6.4.4), and an element such a template made a shadow
  // host (which takes no second one).
  bool shadow_root = false;
  bool shadow_host = false;
  // Where the parser places the element: the position of the token that made it (for a copy, its
  // original's). Then its start tag as the parser keeps it, [tag_start, tag_end) of the text
  // (from the token's position; empty when implied).
  std::uint32_t source = 0;
  std::uint32_t tag_start = 0;
  std::uint32_t tag_end = 0;
  // Formatting elements: their attributes (an index into the state's attribute sets, 0 for none).
  std::uint32_t attributes = 0;
};

class HtmlTreeState {
 public:
  // `text` is the page the tokens come from (attribute values and names are read from it). With
  // `fragment`, the tokens are a fragment in the context of an HTML body element.
  explicit HtmlTreeState(std::string_view text, bool fragment = false);

  // Whether the parser is given the text with stand-ins for the characters it would replace by
  // U+FFFD (HtmlStandIns), which decides how it compares the names of foreign elements.
  void set_stand_ins_given(bool given) { stand_ins_given_ = given; }
  [[nodiscard]] bool stand_ins_given() const { return stand_ins_given_; }

  // Processes one token of the tokenizer (or one the reader adds, whose text is `token.text`).
  // For a start tag, `content_state()` then gives the tokenizer's next content state.
  void process(const HtmlToken& token);

  // The content state the last start tag switches the tokenizer to (data for most).
  [[nodiscard]] HtmlContentState content_state() const { return content_state_; }
  // Whether the current node is outside the HTML namespace, where "<![CDATA[" opens a section.
  [[nodiscard]] bool foreign() const { return !open_.empty() && open_.back().ns != HtmlNamespace::html; }
  // Whether a start tag (other than svg, mglyph and malignmark) would be read by the rules of HTML
  // content rather than as a foreign element.
  [[nodiscard]] bool reads_start_tag_as_html() const;

  [[nodiscard]] const std::vector<HtmlOpenElement>& open_elements() const { return open_; }
  // The lowest index of the stack of open elements at which an element was taken out, put in or
  // replaced below the current node (the adoption agency's moves) since the last call of
  // forget_inner_edits; SIZE_MAX when none was.
  [[nodiscard]] std::size_t lowest_inner_edit() const { return lowest_inner_edit_; }
  void forget_inner_edits() { lowest_inner_edit_ = std::numeric_limits<std::size_t>::max(); }
  [[nodiscard]] const std::vector<HtmlOpenElement>& active_formatting() const { return formatting_; }
  [[nodiscard]] const std::vector<HtmlInsertionMode>& template_modes() const { return template_modes_; }
  // Whether a template that is no shadow root is open: what is read now is of its contents, a
  // fragment of their own (HTML 4.12.3), which is no part of the document.
  [[nodiscard]] bool in_inert_template() const {
    return html_open_count_[static_cast<std::size_t>(HtmlTag::template_)] > shadow_roots_open_;
  }
  // Whether what is read now is of a declarative shadow root (and of no inert template): content
  // of the page, but not of the document's own tree.
  [[nodiscard]] bool in_shadow_root() const { return shadow_roots_open_ > 0 && !in_inert_template(); }
  [[nodiscard]] HtmlInsertionMode mode() const { return mode_; }
  // The mode the next token other than a character meets (the table text mode hands it back).
  [[nodiscard]] HtmlInsertionMode settled_mode() const {
    return mode_ == HtmlInsertionMode::in_table_text ? original_mode_ : mode_;
  }
  [[nodiscard]] HtmlInsertionMode original_mode() const { return original_mode_; }
  [[nodiscard]] bool quirks() const { return quirks_; }
  [[nodiscard]] bool frameset_ok() const { return frameset_ok_; }
  [[nodiscard]] bool has_head() const { return has_head_; }
  // The form element pointer: 0 when null, else the id of the form (which may no longer be open).
  [[nodiscard]] std::uint32_t form() const { return form_; }
  [[nodiscard]] bool body_closed() const { return closed_body_; }
  // The parser fails (an assertion of its own) on the token just processed: its tree builder
  // pops an empty stack or finds no body where it expects one. The state is then not the
  // parser's; a reader restores the state it saved and keeps the token from the parser.
  [[nodiscard]] bool fault() const { return fault_; }
  // Whether a token can make the parser fail: while a foreign element whose name the parser's
  // reset of the insertion mode takes for an HTML one is open (svg td, math select...), and while
  // the mode such an element led to outlives it (a select mode with no HTML select open, a cell
  // mode with no cell).
  [[nodiscard]] bool at_risk() const;
  // Whether an end tag that names the current node, processed now, pops exactly that node and
  // nothing else (no fault, no other element closed or made): in the body mode, for an HTML
  // element whose end tag the body mode closes by its name alone (not a formatting element, a
  // paragraph, a list item, a heading, a form, body, html, br or an applet, marquee or object).
  // The reader closes such a node at the depth bound without saving the state first.
  [[nodiscard]] bool pops_current_on_its_end_tag() const;
  [[nodiscard]] bool html_closed() const { return closed_html_; }
  // Whether a linefeed that comes next is dropped (after a pre, listing or textarea start tag).
  [[nodiscard]] bool ignores_linefeed() const { return ignore_linefeed_; }
  // How many elements the parser has made so far (copies and implied ones included).
  [[nodiscard]] std::uint32_t elements_made() const { return next_id_ - 1; }
  // The copies of formatting elements the parser has made: for each, one and one for each
  // attribute it holds.
  [[nodiscard]] std::uint64_t copies_weight() const { return copies_weight_; }
  // The elements the parser has implied (made for a token of another name).
  [[nodiscard]] std::uint64_t implied_made() const { return implied_made_; }
  // What reopening the active formatting elements would copy now (the weight as above).
  [[nodiscard]] std::uint64_t reconstruction_weight() const;
  // How many times a token has had the active formatting elements reopened (13.2.4.3), whether
  // that copied any or not.
  [[nodiscard]] std::uint64_t reconstructions() const { return reconstructions_; }
  // The work of the parser's check for three identical formatting elements so far: for each
  // formatting element added, for each one of its tag after the last marker, (the other's
  // attributes + 1) x (its attributes + 1), the parser's bound on the attribute lookups.
  [[nodiscard]] std::uint64_t formatting_work() const { return formatting_work_; }
  // The attributes a formatting element carries (0 for other elements).
  [[nodiscard]] std::size_t attribute_count(const HtmlOpenElement& element) const;
  // That work for a formatting element of `tag` and `attributes` attributes added now.
  [[nodiscard]] std::uint64_t formatting_work_of(HtmlTag tag, std::size_t attributes) const;
  // How many open elements were placed before a table (foster parented).
  [[nodiscard]] std::uint32_t fostered_open() const { return fostered_open_; }
  // The DOCTYPE token the initial mode took, as a range of the text (empty when none).
  [[nodiscard]] std::size_t doctype_start() const { return doctype_start_; }
  [[nodiscard]] std::size_t doctype_end() const { return doctype_end_; }
  // The stack of open elements when the end of the file was processed, as the parser leaves them
  // for its final pops (elements the end of the file closes included); empty before.
  [[nodiscard]] const std::vector<HtmlOpenElement>& open_at_end() const { return open_at_end_; }

  // The element's name as the parser's start tag spells it (up to white space or "/"), for the end
  // tags of foreign content, which compare it ignoring ASCII case; empty for an implied element.
  [[nodiscard]] std::string_view spelled_name(const HtmlOpenElement& element) const;
  // Whether the tree builder has moved an element made before elements_made() was `made` (or
  // taken it out of the tree) since this was called: the adoption agency's furthest block, a
  // body a frameset replaces.
  void watch_moves_of_elements_before(std::uint32_t made) {
    older_than_ = made + 1;
    moved_older_ = false;
  }
  [[nodiscard]] bool moved_older_element() const { return moved_older_; }
  // Forgets the active formatting elements that are no longer open (markers stay): what the
  // parser holds after a prefix of the open elements alone.
  void drop_closed_formatting();
  // A copy of the state to go back to (see fault()).
  struct Snapshot;
  // Forgets the attributes of the formatting elements that are neither open nor active any more,
  // here or in `saved`, once they are many: a page of a million links keeps the attributes of a
  // few. Only while no copy of the state (a Snapshot) exists but `saved`, whose elements are
  // renumbered with this state's; a no-op otherwise.
  void compact_attribute_sets(Snapshot* saved = nullptr);
  [[nodiscard]] Snapshot save() const;
  void restore(const Snapshot& snapshot);

  // Whether two formatting elements carry the same attributes (names and decoded values).
  [[nodiscard]] bool same_attributes(const HtmlOpenElement& a, const HtmlTreeState& a_state,
                                     const HtmlOpenElement& b) const;

 private:
  struct Token;
  struct AttributeRef {
    std::uint32_t name_start = 0;
    std::uint32_t name_end = 0;
    std::uint32_t value_start = 0;
    std::uint32_t value_end = 0;
    std::uint32_t end = 0;
  };
  struct AttributeSet {
    std::vector<AttributeRef> refs;
    // Every byte printable ASCII but "&": the raw text is what the parser reads.
    bool plain = true;
    // The names and values as the parser keeps them, made when first compared.
    mutable std::optional<std::vector<std::pair<std::string, std::string>>> values;
  };
  using Element = HtmlOpenElement;

  void handle(Token& t);
  void process_text(const HtmlToken& token, bool cdata);
  void html_content(Token& t);
  void foreign_content(Token& t);
  void initial(Token& t);
  void before_html(Token& t);
  void before_head(Token& t);
  void in_head(Token& t);
  void in_head_noscript(Token& t);
  void after_head(Token& t);
  void in_body(Token& t);
  void in_body_start_tag(Token& t);
  void in_body_end_tag(Token& t);
  void text_mode(Token& t);
  void in_table(Token& t);
  void in_table_text(Token& t);
  void in_caption(Token& t);
  void in_column_group(Token& t);
  void in_table_body(Token& t);
  void in_row(Token& t);
  void in_cell(Token& t);
  void in_select(Token& t);
  void in_select_in_table(Token& t);
  void in_template(Token& t);
  void after_body(Token& t);
  void in_frameset(Token& t);
  void after_frameset(Token& t);
  void after_after_body(Token& t);
  void after_after_frameset(Token& t);

  // The stack of open elements; every change goes through these, which keep the counts.
  Element make(const Token& t, HtmlNamespace ns, HtmlOrigin origin);
  Element make_implied(HtmlTag tag, const Token& t);
  void count(const Element& element, int delta);
  void push(const Element& element);
  void pop();
  void erase_open(std::size_t index);
  void insert_open(std::size_t index, const Element& element);
  void replace_open(std::size_t index, const Element& element);
  Element insert_html(Token& t);
  void insert_implied(HtmlTag tag, const Token& t);
  void insert_foreign(Token& t, HtmlNamespace ns);
  void generic_text_element(Token& t, HtmlContentState state);
  [[nodiscard]] const Element& current() const { return open_.back(); }
  [[nodiscard]] bool current_is(HtmlTag tag) const;
  [[nodiscard]] int open_index(std::uint32_t id) const;
  [[nodiscard]] bool has_open(HtmlTag tag) const;

  enum class Scope : std::uint8_t { normal, list, button, table, select };
  [[nodiscard]] bool in_scope(HtmlTag tag, Scope scope = Scope::normal) const;
  [[nodiscard]] bool heading_in_scope() const;
  [[nodiscard]] bool node_in_scope(std::uint32_t id) const;
  void generate_implied_end_tags(HtmlTag except = HtmlTag::unknown);
  void generate_implied_end_tags_thoroughly();
  void implicitly_close(HtmlTag tag);
  void close_p_in_button_scope();
  void close_list_item(bool li);
  bool close_table();
  void close_cell(HtmlTag cell);
  void close_current_cell();
  void close_select();
  void clear_to_table_context();
  void clear_to_table_body_context();
  void clear_to_table_row_context();
  void reset_insertion_mode();
  [[nodiscard]] HtmlInsertionMode current_template_mode() const;
  // Whether the template start tag `t`, read by the rules of the head, attaches a declarative
  // shadow root to the current node (HTML 13.2.6.4.4).
  [[nodiscard]] bool attaches_shadow_root(const Token& t) const;

  void add_formatting(const Element& element);
  void add_marker();
  void clear_formatting_to_marker();
  void reconstruct_formatting();
  [[nodiscard]] int formatting_index(std::uint32_t id) const;
  bool adoption_agency(HtmlTag subject);

  // Attributes of the token being processed (the first of a repeated name, as the parser keeps).
  [[nodiscard]] const HtmlAttributeSpan* find_attribute(const Token& t, std::string_view name) const;
  [[nodiscard]] bool attribute_is(const Token& t, std::string_view name, std::string_view value) const;
  std::uint32_t keep_attributes(const Token& t);
  [[nodiscard]] std::string decoded_value(const HtmlAttributeSpan& span) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& attribute_values(std::uint32_t set) const;

  std::string_view text_;
  std::vector<Element> open_;
  std::size_t lowest_inner_edit_ = std::numeric_limits<std::size_t>::max();
  std::array<std::uint32_t, kHtmlTagCount> html_open_count_{};
  // The open templates that are shadow roots.
  std::uint32_t shadow_roots_open_ = 0;
  std::vector<Element> formatting_;
  std::vector<HtmlInsertionMode> template_modes_;
  std::vector<Element> open_at_end_;
  HtmlInsertionMode mode_ = HtmlInsertionMode::initial;
  HtmlInsertionMode original_mode_ = HtmlInsertionMode::initial;
  bool has_head_ = false;
  Element head_{};
  std::uint32_t form_ = 0;
  bool frameset_ok_ = true;
  bool quirks_ = false;
  bool ignore_linefeed_ = false;
  bool reprocess_ = false;
  bool at_end_ = false;
  bool fault_ = false;
  std::uint32_t misleading_ = 0;
  // Set while a token of the table modes is handled by the rules of the body, whose insertions
  // then go before the table when the current node is a table, tbody, tfoot, thead or tr.
  bool fostering_ = false;
  bool fragment_ = false;
  bool stand_ins_given_ = false;
  std::uint32_t fostered_open_ = 0;
  bool closed_body_ = false;
  bool closed_html_ = false;
  bool table_text_non_space_ = false;
  std::size_t doctype_start_ = 0;
  std::size_t doctype_end_ = 0;
  HtmlContentState content_state_ = HtmlContentState::data;
  std::uint32_t next_id_ = 1;
  std::uint64_t copies_weight_ = 0;
  std::uint32_t older_than_ = 0;
  bool moved_older_ = false;
  std::uint64_t implied_made_ = 0;
  std::uint64_t reconstructions_ = 0;
  std::uint64_t formatting_work_ = 0;
  // Attribute sets of formatting elements (index 0: none), shared by the copies of a state: a
  // restored state drops the sets made since it was saved.
  std::shared_ptr<std::vector<AttributeSet>> attribute_sets_;
  // The number of sets from which compact_attribute_sets looks for the ones no longer used.
  std::size_t compact_at_ = kFirstCompaction;
  static constexpr std::size_t kFirstCompaction = 4096;
};

struct HtmlTreeState::Snapshot {
  HtmlTreeState state;
  std::size_t attribute_sets = 0;
};

// What a run of character tokens holds, read as the tokenizer reads it in the data state
// (character references decoded, CR as LF, NUL as a NUL character token), or with `raw_text` in
// the other content states (NUL as U+FFFD, references left as they are).
struct HtmlTextRun {
  // Some character other than NUL.
  bool non_null = false;
  // Some character other than NUL and the white space TAB, LF, FF, CR and SPACE.
  bool non_space = false;
};
[[nodiscard]] HtmlTextRun classify_text_run(std::string_view run, bool raw_text = false);

// Whether the element is of the tree builder's special category (the elements that end the
// adoption agency's search for a furthest block, among others).
[[nodiscard]] bool is_special_element(const HtmlOpenElement& element);
// Whether the HTML5 parser takes two names of tags as the page spells them for one (in foreign
// content and for unknown elements it compares the tags' texts). With `stand_ins` it is given the
// characters it would replace by U+FFFD as stand-ins (html_stand_ins.hpp), which its comparison
// measures as 4 bytes each.
[[nodiscard]] bool parser_names_equal(std::string_view a, std::string_view b, bool stand_ins = false);
// Whether two names of tags as the page spells them are one name to the tokenizer (ASCII case
// ignored, a NUL read as U+FFFD).
[[nodiscard]] bool same_tag_name(std::string_view a, std::string_view b);
// Whether the element bounds the default scope (the one an end tag of a block looks in).
[[nodiscard]] bool is_scope_boundary_element(const HtmlOpenElement& element);
// Whether an HTML element of the local name `name` (ASCII lower case, as the tokenizer makes it)
// can take a shadow root: a valid custom element name, or one of article, aside, blockquote,
// body, div, footer, h1 to h6, header, main, nav, p, section and span (DOM 4.2.14, "attach a
// shadow root"; HTML 4.13.3, "valid custom element name").
[[nodiscard]] bool is_valid_shadow_host_name(std::string_view name);

}  // namespace veldcrawl::parser
