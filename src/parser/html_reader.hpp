// The one reader of HTML in front of the HTML5 parser. It reads the page token by token with the
// tokenizer and follows the parser's tree builder (HtmlTreeState), so that it knows what the parser
// will meet, and gives the parser the page in pieces it can always build within bounds:
// - at most `max_attributes` attributes a tag (the parser compares each new attribute of a tag with
//   all the earlier ones);
// - at most about `max_open` open elements: before a start tag that would open one too many, an end
//   tag of the current node is given first, and the later end tag of an element so closed is
//   dropped (the parser walks its stack of open elements for many start tags);
// - at most `max_items` items (start tags with their attributes, and comments: the things the
//   parser makes a node of) a piece. A piece after the first begins with a prefix: the start tags
//   of the elements open where the previous piece ended, and the few tags that put the parser back
//   into the same state, checked by reading the prefix again; the document then maps the prefix's
//   elements onto the ones it already holds;
// - no token on which the parser's own checks fail (the tree builder state says when).
// It also records the start tags of the names its caller asks for, where they are in the page.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parser/html_stand_ins.hpp"
#include "parser/html_tokenizer.hpp"
#include "parser/html_tree_state.hpp"

namespace veldcrawl::parser {

// The most attributes of one tag that are parsed; the ones after it are dropped. Ordinary markup
// stays far below it (a richly annotated element carries a few dozen).
inline constexpr std::size_t kMaxTagAttributes = 256;

// The deepest nesting of open elements a document is parsed with, as browsers bound the tree they
// build (Chromium at 512).
inline constexpr std::size_t kMaxOpenElements = 512;

// The most markup items of a page one tree of the HTML5 parser is built for: start tags with
// their attributes, and comments. The parser's tree costs a few hundred bytes an item, so a page of
// a million tiny links (two million items, 22 MB) would need 740 MB for one tree; the largest pages
// of a large documentation site come to about 210,000 (6 MB, 106,000 start tags). A larger page is
// parsed in pieces of at most this many items, each tree flattened into the page's document and
// freed before the next is built.
inline constexpr std::uint64_t kMaxParsedItems = 300000;

// The parser's work on formatting elements a piece may take (HtmlTreeState::formatting_work):
// past it, a formatting element's start tag reaches the parser without its attributes. The
// parser compares every formatting element added with each one of its tag still active,
// attribute by attribute, so that a few hundred of them carrying hundreds of attributes would
// take it minutes; the pages of the web come nowhere near the bound.
inline constexpr std::uint64_t kMaxFormattingWork = std::uint64_t{1} << 22;

// The weight of the copies of formatting elements a page may make (HtmlTreeState::copies_weight),
// about what 14 full pieces hold. Text and most start tags reopen every formatting element closed
// without its end tag, so that each paragraph after a run of unclosed ones misnested in
// paragraphs (`<p><b></p>`) copies all of them again: a few megabytes would make hundreds of
// millions of elements. Past this weight the formatting elements that may repeat are kept from
// the parser, and the next piece begins without the closed ones.
inline constexpr std::uint64_t kMaxFormattingCopies = std::uint64_t{1} << 22;

// The fewest nested div elements a piece's prefix leaves out of the parser's stack. For every
// start tag of a block (and for li, headings, tables, end tags that close nothing) the parser
// walks the stack of open elements down to the element it looks for or to a scope boundary, and
// a div is neither: on a page nested to the depth bound each such tag walks 512 elements. A run of
// nested div elements in the middle of the stack changes no walk's result, so the parser of a
// piece is given the stack without it (but for its last div, whose place the piece's elements
// keep): the walks become short and the tree the same.
inline constexpr std::size_t kMinLeftOutDivs = 64;

// The name the parser is given for isindex. To the HTML standard isindex is an element of no
// rules of its own (13.2.6.4.7 has none for it: "any other start tag"), where the parser still
// applies the retired rule that makes a form, a prompt text ("This is a searchable index...") and
// an input of it. Another name the parser does not know makes it an ordinary unknown element; of
// the same length, so that the page's offsets hold. `HtmlDocument` names the elements back.
inline constexpr std::string_view kIsindexStandIn = "isinde-";

// The tag text `tag` ("<name..." or "</name...") with the stand-in for the name isindex.
void give_isindex_stand_in(std::string& tag);

// The name the parser is given for select. The HTML standard reads a select's content by the
// rules of the body (13.2.6.4.7, the relaxed select of today's standard: no "in select" insertion
// modes), where the parser still reads it in its own select modes, which drop every tag but a few.
// A select is special and bounds the default scope, opens with no rule of its own but the active
// formatting elements reopened, and is closed by its end tag where it is in scope: the parser has
// these rules for applet (with a marker on the list of active formatting elements besides), a name
// of the same length. `HtmlDocument` names the elements back.
inline constexpr std::string_view kSelectStandIn = "applet";

// The name the parser is given for an SVG title. An SVG title is an HTML integration point and
// special (HTML 13.2.4.2), so that the walks down the stack of open elements stop at it (a list
// item's for the one it closes, "any other end tag", the adoption agency's for its furthest block);
// the parser holds it as special only as an SVG desc, which is the same to it otherwise.
// `HtmlDocument` names the elements back.
inline constexpr std::string_view kSvgTitleStandIn = "desc";

struct HtmlReadLimits {
  std::uint64_t max_items = kMaxParsedItems;
  std::size_t max_open = kMaxOpenElements;
  std::size_t max_attributes = kMaxTagAttributes;
  std::uint64_t max_formatting_work = kMaxFormattingWork;
  std::uint64_t max_formatting_copies = kMaxFormattingCopies;
  // 0: no div is left out.
  std::size_t min_left_out = kMinLeftOutDivs;
};

// A stretch of a piece's text: from `piece_offset` on, either bytes of the page from `page_offset`
// on, or text the reader wrote (`inserted`: a stand-in among them), all of whose bytes stand for
// `page_offset`.
struct HtmlPieceSegment {
  std::size_t piece_offset = 0;
  std::size_t page_offset = 0;
  bool inserted = false;
};

// An element of the prefix that stands for an element open in the page.
struct HtmlPrefixElement {
  HtmlTag tag = HtmlTag::unknown;
  HtmlNamespace ns = HtmlNamespace::html;
  // Where the parser places it in the piece; npos when another tag implies it or it is left out.
  std::size_t piece_offset = std::string_view::npos;
  // Where the parser placed the page's element, in the page.
  std::size_t source = 0;
  // A div of a run the prefix leaves out (kMinLeftOutDivs): the next element of the prefix is a
  // child of the previous one in the parser's tree.
  bool left_out = false;
  // A template whose contents are the shadow root of the previous element (the document holds
  // them as that element's children, and no template).
  bool shadow_root = false;
};

struct HtmlPiece {
  // The text to give the parser (a view of the page when nothing in it is changed).
  [[nodiscard]] std::string_view text(std::string_view page) const {
    return owned ? std::string_view(*owned) : page.substr(page_begin, page_end - page_begin);
  }
  // The page offset a byte of the text stands for.
  [[nodiscard]] std::size_t page_offset(std::size_t piece_offset) const;
  // The same, looking first at and after the segment of `hint` (kept for the next question, which
  // mostly asks about a later byte).
  [[nodiscard]] std::size_t page_offset(std::size_t piece_offset, std::size_t& hint) const;

  std::optional<std::string> owned;
  std::vector<HtmlPieceSegment> segments;
  // The stand-ins the text gives characters of the page that the parser would replace by U+FFFD
  // (html_stand_ins.hpp), when it holds any: the texts, names and values of the parser's tree
  // have them written back.
  std::optional<HtmlStandIns> stand_ins;
  // The page's bytes the piece holds after its prefix, and the length of its text.
  std::size_t page_begin = 0;
  std::size_t page_end = 0;
  std::size_t length = 0;
  // The prefix: its length, and the open elements it restores, outermost first.
  std::size_t prefix_length = 0;
  std::vector<HtmlPrefixElement> prefix_elements;
  // The prefix was read back into the same tree builder state, so the piece parses as the page
  // does; false when a piece had to be cut where no prefix could restore the state.
  bool exact = true;
  // Where the start tags are (offsets of the text, ascending) that the reader gives for formatting
  // elements the standard reopens after a select (`reopen_formatting`): the elements are copies
  // of the page's, as the parser's own reopened ones are.
  std::vector<std::size_t> reopened;
  bool last = false;
};

// A start tag the reader was asked to record.
struct HtmlSourceTag {
  // Byte offsets of its "<" and just after its ">" in the page.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  HtmlTag tag = HtmlTag::unknown;
  // Read in a declarative shadow root: the element is the page's content, but no head element of
  // the document.
  bool in_shadow_root = false;
};

// A tag of the page as the tokenizer reads it, for the readers of raw source.
struct HtmlTagOffset {
  // ASCII lower case, NUL as U+FFFD.
  std::string name;
  // Byte offset of the tag's "<".
  std::uint64_t start = 0;
  // Just after the tag's closing ">", or the text length when the text ends inside the tag.
  std::uint64_t end = 0;
  bool closing = false;
  // Read while a template was open that is no shadow root: the tag is of the template's
  // contents, no element of the document.
  bool in_template = false;

  friend bool operator==(const HtmlTagOffset&, const HtmlTagOffset&) = default;
};

class HtmlReader {
 public:
  // `fragment`: the page is a fragment in a body context, read as one piece.
  HtmlReader(std::string_view page, HtmlReadLimits limits, bool fragment = false);

  // Start tags of these names are recorded (set before the first piece), but those inside a
  // template that is no shadow root, whose elements the document does not hold.
  void record_tags(std::span<const HtmlTag> tags);
  // Every tag, start and end, is recorded with its name (set before the first piece).
  void record_all_tags() { all_tags_ = true; }

  // The next piece; nullopt once the page is read.
  [[nodiscard]] std::optional<HtmlPiece> next_piece();
  // Right after next_piece gave a piece whose prefix leaves out divs (HtmlPrefixElement::
  // left_out): the same piece read again with the whole prefix.
  [[nodiscard]] std::optional<HtmlPiece> read_again_whole();
  // Reads the whole page without building pieces (for the recorded tags alone).
  void scan();

  [[nodiscard]] std::vector<HtmlSourceTag>& tags() { return tags_; }
  [[nodiscard]] std::vector<HtmlTagOffset>& all_tags() { return tag_offsets_; }
  // Where the start tags of the templates read so far that are declarative shadow roots are (the
  // offsets of their "<" in the page, ascending): the document holds their contents as their
  // hosts' children. (Not kept by scan().)
  [[nodiscard]] const std::vector<std::uint32_t>& shadow_roots() const { return shadow_roots_; }
  // The attributes past the limit that the page's tags carried.
  [[nodiscard]] std::uint64_t dropped_attributes() const { return dropped_attributes_; }
  // Work done, in tokens read and open elements the parser walks for them.
  [[nodiscard]] std::uint64_t steps() const { return steps_; }
  [[nodiscard]] std::string_view page() const { return page_; }
  // The tree builder's state after the last token read.
  [[nodiscard]] const HtmlTreeState& state() const { return state_; }

 private:
  // An element the reader closed for the parser at the depth bound, whose own end tag is still
  // to come: that end tag is dropped rather than close an element further out. Equal elements
  // closed one after the other (a page of nested div elements closes one at every start tag)
  // are one entry with their count.
  struct VirtualElement {
    HtmlTag tag = HtmlTag::unknown;
    HtmlNamespace ns = HtmlNamespace::html;
    // A foreign element's name, lower-cased (its end tag names it so): an index into
    // `virtual_names_`; 0 for an HTML element, which its tag names.
    std::uint32_t name = 0;
    // Its index on the stack of open elements, and the id of the element below it there: the
    // entry stands while that element is open at that index.
    std::uint32_t depth = 0;
    std::uint32_t parent = 0;
    std::uint32_t count = 1;
  };
  // The elements closed at the depth bound, latest last. While a piece that may be read again is
  // read (mark), what it removes stays behind and what it adds goes to a tail of its own, so that
  // a rewind gives back the entries as they were and a piece kept moves only what it added.
  class VirtualElements {
   public:
    [[nodiscard]] std::size_t size() const { return kept_ + tail_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] const VirtualElement& operator[](std::size_t i) const {
      return i < kept_ ? entries_[i] : tail_[i - kept_];
    }
    [[nodiscard]] const VirtualElement& back() const { return (*this)[size() - 1]; }
    // The entry to change.
    VirtualElement& at(std::size_t i) {
      if (i >= kept_) return tail_[i - kept_];
      if (marked_) changed_.emplace_back(i, entries_[i]);
      return entries_[i];
    }
    void push_back(const VirtualElement& entry) {
      if (marked_) {
        tail_.push_back(entry);
      } else {
        entries_.push_back(entry);
        ++kept_;
      }
    }
    void pop_back() { resize(size() - 1); }
    void resize(std::size_t size) {
      if (size >= kept_) {
        tail_.resize(size - kept_);
        return;
      }
      tail_.clear();
      kept_ = size;
      if (!marked_) entries_.resize(size);
    }
    void mark() {
      marked_ = true;
      marked_size_ = kept_;
    }
    void rewind() {
      for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) entries_[it->first] = it->second;
      kept_ = marked_size_;
      tail_.clear();
      changed_.clear();
      marked_ = false;
    }
    void keep() {
      entries_.resize(kept_);
      entries_.insert(entries_.end(), tail_.begin(), tail_.end());
      kept_ = entries_.size();
      tail_.clear();
      changed_.clear();
      marked_ = false;
    }

   private:
    std::vector<VirtualElement> entries_;
    // The entries of `entries_` in the list (all of them but while marked).
    std::size_t kept_ = 0;
    std::vector<VirtualElement> tail_;
    bool marked_ = false;
    std::size_t marked_size_ = 0;
    std::vector<std::pair<std::size_t, VirtualElement>> changed_;
  };
  struct Prefix {
    std::string text;
    std::vector<HtmlPieceSegment> segments;
    std::vector<HtmlPrefixElement> elements;
    std::uint64_t items = 0;
    // The parser's work on the formatting elements the prefix opens (HtmlTreeState::formatting_work).
    std::uint64_t formatting_work = 0;
  };

  // Reads tokens into a piece that begins with `prefix` until it ends. Nothing when the prefix
  // leaves out a run of divs and a token moved the element kept after them (or anything below
  // it): the piece is then read again with the whole prefix.
  std::optional<HtmlPiece> read_piece(std::optional<Prefix> prefix, bool exact);
  // The prefix of the next piece without the longest run of plain div elements open below the
  // current node (all but the run's last), when that is kMinLeftOutDivs or more and the prefix so
  // made reads back into the same state; it counts the items of the whole prefix.
  [[nodiscard]] std::optional<Prefix> prefix_leaving_out_divs(const Prefix& whole);
  [[nodiscard]] bool left_out_divs_stand() const;
  // The reader's state at the start of a piece that leaves out divs, to read it again from.
  void mark();
  void rewind();
  // Handles one token; true when the piece ends after it (or before it, when it is kept for the
  // next piece).
  bool handle(const HtmlToken& token);
  bool handle_token(const HtmlToken& token);
  // Whether the page has made the copies it may and the next token would make more.
  [[nodiscard]] bool past_copies_bound() const;
  bool handle_start_tag(const HtmlToken& token);
  // Ends the piece before `token`, which the next piece begins with.
  void cut_before(const HtmlToken& token);
  void handle_end_tag(const HtmlToken& token);
  // The tag token as the parser is to read it: without the "</>" before it, which is dropped.
  const HtmlToken& without_empty_end_tags(const HtmlToken& token);
  // An end tag of an unknown name that closes another element than the one of its name, or none,
  // is given to the parser so that it closes that one (or kept from it); true when so handled.
  bool closes_unknown_as_named(const HtmlToken& token);
  // An end tag of main, search, dir or dialog (which the parser is given as dir and main
  // elements) given to the parser so that it closes the element of its name (or kept from it);
  // true when so handled.
  bool closes_renamed_as_named(const HtmlToken& token);
  // Whether the end tag of `name` is read by the body's rules for end tags of blocks and unknown
  // names (the mode reads it so, and no foreign element it is in closes for it).
  [[nodiscard]] bool reads_by_body_rules(std::string_view name) const;
  // Whether a main opened now could be passed by a walk of the parser down the stack that the
  // standard would stop at it.
  [[nodiscard]] bool main_could_be_passed() const;
  // Whether an end tag of `name` in foreign content closes a foreign element (the nearest of that
  // spelling above the first HTML element); false outside foreign content.
  [[nodiscard]] bool foreign_element_closes(std::string_view name) const;
  // Where the select the stack of open elements has in scope is (the parser holds select elements
  // as applet elements, kSelectStandIn); npos when none is in scope.
  [[nodiscard]] std::size_t select_in_scope() const;
  // A start tag of select, option, optgroup, hr or input read by the body's rules while a select
  // is in scope: the end tags that bring the parser to the element the standard inserts it into
  // are given first. For a select start tag, which then makes no element, true.
  bool close_for_select_content(const HtmlToken& token);
  // An end tag of select (or of applet, whose element the parser may take a select for) given to
  // the parser so that it closes the select in scope, or kept from it; true when so handled.
  bool closes_select(const HtmlToken& token);
  // An end tag of title or desc read by the rules of foreign content, where the parser holds SVG
  // title elements as desc ones, given so that it closes the element the standard closes (or kept
  // from it); true when so handled.
  bool closes_svg_title_as_named(const HtmlToken& token);
  // Gives the parser end tags of the current node while it is an HTML element of the implied end
  // tags (HTML 13.2.6.3), but for `except`.
  void generate_implied_end_tags(std::size_t at, HtmlTag except = HtmlTag::unknown);
  // Gives the parser an end tag "</name>" placed at `at` before the token there; false when it
  // closed nothing.
  bool give_end_tag_before(std::string_view name, std::size_t at);
  // Closes the select in scope for the parser (the applet it holds it as) before `at`, keeping the
  // formatting elements opened in it that the standard keeps active (reopen_formatting).
  void close_select_stand_in(std::size_t at);
  // Before a token that reopens the active formatting elements, the ones a select's close left
  // active (which the parser's marker for the applet dropped) are given to the parser as start
  // tags; a formatting end tag that names one of them removes it and is kept from the parser
  // (13.2.6.4.7, the adoption agency's step for an element no longer open). True when the token
  // is so handled.
  bool reopen_formatting(const HtmlToken& token);
  void give_formatting_start_tags(std::size_t at);
  // Gives the parser the end tags of the foreign elements that an end tag of br or p closes.
  void leave_foreign_content(const HtmlToken& token);
  // Keeps the token from the parser.
  void leave_out(const HtmlToken& token);
  // Gives the parser the stand-in of each numeric character reference in [begin, end) that its
  // sum of digits would wrap on.
  void mend_wrapping_references(std::size_t begin, std::size_t end);
  // Gives the parser an end tag "</name>" of the reader's own at `at` (placed where `like` is);
  // false when the parser could not be given it or it closed nothing.
  bool give_end_tag(const HtmlToken& like, std::string_view name, std::size_t at);
  // Gives the parser an end tag of the current node; false when that closes nothing.
  bool close_current_node(std::size_t at);
  // The page's tags named isindex: where their names are (which copy_to writes as the stand-in).
  void note_isindex_name(const HtmlToken& token);
  // Before an end tag that closes the current node when it is the form the form pointer names:
  // a comment, so that the parser puts the text it holds back into the form (its end tag rule
  // takes the form off the stack without doing so, and the text went to the next node).
  void keep_text_in_form(std::size_t at);
  // Processes a token of the page, keeping it from the parser when the parser would fail on it.
  // True when the token was given to the parser.
  bool process_guarded(const HtmlToken& token);
  void record(const HtmlToken& token);

  // The piece being built.
  void begin_piece(std::optional<Prefix> prefix);
  void copy_to(std::size_t page_offset);
  void insert_text(std::size_t page_offset, std::string_view text);
  void skip_to(std::size_t page_offset);
  HtmlPiece finish_piece(std::size_t page_end, bool last);

  // Cuts.
  [[nodiscard]] bool may_cut_after() const;
  // The prefix that opens again the elements open now; without the tags of the open elements
  // from `left_out_begin` to `left_out_end` when that range is not empty.
  [[nodiscard]] std::optional<Prefix> prefix_for_state(std::size_t left_out_begin = 0,
                                                       std::size_t left_out_end = 0) const;
  // Also measures the prefix's formatting work. A prefix that leaves out the open elements from
  // `left_out_begin` to `left_out_end` must reach the state without them.
  [[nodiscard]] bool replays_to_state(Prefix& prefix, std::size_t left_out_begin = 0,
                                      std::size_t left_out_end = 0) const;
  [[nodiscard]] std::string tag_text(const HtmlOpenElement& element) const;

  std::string_view page_;
  HtmlReadLimits limits_;
  bool fragment_;
  HtmlTokenizer tokenizer_;
  HtmlTreeState state_;
  bool all_tags_ = false;
  std::bitset<kHtmlTagCount> recorded_{};
  std::vector<HtmlSourceTag> tags_;
  std::vector<HtmlTagOffset> tag_offsets_;
  std::vector<std::uint32_t> shadow_roots_;
  std::uint64_t dropped_attributes_ = 0;
  std::uint64_t steps_ = 0;
  // The state's formatting work when the piece began, less its prefix's.
  std::uint64_t formatting_work_base_ = 0;
  // The weight of the copies the parser made of formatting elements, over the page.
  std::uint64_t copies_made_ = 0;
  const std::vector<HtmlAttributeSpan> no_attributes_;
  HtmlToken unprefixed_;
  // The text of an end tag given to the parser as "</name>".
  std::string plain_end_tag_;

  bool done_ = false;
  bool scan_only_ = false;
  // Whether the page holds a numeric character reference the parser's sum would wrap on (few do:
  // the tokens of the rest are not looked through for one).
  bool wrapping_references_ = false;
  // The stand-ins of the page's characters that the parser would replace by U+FFFD; nullopt when it
  // holds none.
  std::optional<HtmlStandIns> stand_ins_;
  // A token read but left for the next piece (the tokenizer's current token).
  const HtmlToken* pending_ = nullptr;
  VirtualElements virtual_;
  // The names of the foreign elements in `virtual_` (index 0 unused), each once.
  std::vector<std::string> virtual_names_{std::string()};
  std::unordered_map<std::string, std::uint32_t> virtual_name_ids_;

  // The offsets of the names of the page's isindex tags, ascending.
  std::vector<std::size_t> isindex_names_;

  // A formatting element opened in a select and left active when it closed, which the parser
  // dropped with its applet's marker: its start tag, and whether the parser had it without its
  // attributes (past the formatting work).
  struct LeftActive {
    HtmlTag tag = HtmlTag::unknown;
    std::uint32_t tag_start = 0;
    std::uint32_t tag_end = 0;
    bool bare = false;
  };
  // Those of the last select closed, and the length of the state's list of active formatting
  // elements then (they come after its entries).
  std::vector<LeftActive> pending_formatting_;
  std::size_t pending_at_ = 0;

  // The current piece.
  HtmlPiece piece_;
  std::string out_;
  bool editing_ = false;
  std::size_t copied_ = 0;
  // Page text was left out since the last byte the piece holds.
  bool skipped_ = false;
  std::uint64_t items_ = 0;
  std::uint64_t content_items_ = 0;
  unsigned cut_attempts_ = 0;
  // Characters were read since the last token that made a node where text goes.
  bool text_since_node_ = false;
  // The prefix of the next piece, when the cut after the last token was checked.
  std::optional<Prefix> next_prefix_;
  bool next_exact_ = true;

  // The current piece's prefix leaves out the open elements below `left_out_end_` down to the
  // body's child run; the element with id `left_out_keeper_` must stay at that index.
  bool leaving_out_ = false;
  std::size_t left_out_end_ = 0;
  std::uint32_t left_out_keeper_ = 0;
  // The state mark() saved, while such a piece is read.
  struct Mark {
    HtmlTokenizer::Snapshot tokenizer;
    HtmlTreeState::Snapshot state;
    std::size_t tags = 0;
    std::size_t tag_offsets = 0;
    std::size_t shadow_roots = 0;
    std::uint64_t dropped_attributes = 0;
    std::uint64_t steps = 0;
    std::uint64_t copies_made = 0;
    const HtmlToken* pending = nullptr;
    bool text_since_node = false;
    bool done = false;
    std::vector<LeftActive> pending_formatting;
    std::size_t pending_at = 0;
  };
  std::optional<Mark> mark_;
  // The whole prefix of the piece mark() was made for, and whether it was exact.
  std::optional<Prefix> whole_prefix_;
  bool whole_exact_ = true;
};

// Gives the parser each character of the piece's text that it would replace by U+FFFD as its
// stand-in (HtmlPiece::stand_ins), with the segments, the prefix's length and the places of its
// elements moved to the text so made.
void give_stand_ins(HtmlPiece& piece, std::string_view page, const HtmlStandIns& stand_ins);

// The tags of `text` in source order, as the reader reads them (start and end tags; the content
// of raw text, RCDATA and PLAINTEXT elements yields none but their own end tags).
[[nodiscard]] std::vector<HtmlTagOffset> scan_html_tag_offsets(std::string_view text);

}  // namespace veldcrawl::parser
