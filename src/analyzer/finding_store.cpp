#include "analyzer/finding_store.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "analyzer/catalogue.hpp"

namespace veldcrawl::analyzer {
namespace {

// The texts go into blocks of this size; a longer packed text takes a block of its own size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Set in an entry's description size when its texts are kept as they are (deflate failed).
constexpr std::uint32_t kStored = std::uint32_t{1} << 31;

// Raw deflate (no header or checksum: the entry holds the sizes) with a 32 KiB window, the largest
// preset dictionary zlib takes. Level 1 and the smallest hash table: a finding's texts are a few
// hundred bytes, and most of what they share with the dictionary is found at once; the findings of
// a large scan are deflated at some 4 µs each.
constexpr int kWindowBits = -15;
constexpr int kLevel = 1;
constexpr int kMemLevel = 1;

[[noreturn]] void broken_store(const char* what) {
  // The store's own memory: a failing inflate means it was overwritten.
  std::fprintf(stderr, "finding store: %s\n", what);
  std::abort();
}

}  // namespace

class FindingStore::Codec {
 public:
  Codec() {
    if (deflateInit2(&deflater_, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      deflater_ok_ = false;
    if (inflateInit2(&inflater_, kWindowBits) != Z_OK) inflater_ok_ = false;
  }
  ~Codec() {
    if (deflater_ok_) deflateEnd(&deflater_);
    if (inflater_ok_) inflateEnd(&inflater_);
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Deflates `first` then `second` against `dictionary` into `out`, or false (the texts are then
  // kept as they are).
  bool deflate_pair(std::string_view dictionary, std::string_view first, std::string_view second,
                    std::string& out) {
    if (!deflater_ok_ || deflateReset(&deflater_) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&deflater_, bytes(dictionary), static_cast<uInt>(dictionary.size())) != Z_OK)
      return false;
    out.resize(deflateBound(&deflater_, static_cast<uLong>(first.size() + second.size())) + 16);
    deflater_.next_out = reinterpret_cast<Bytef*>(out.data());
    deflater_.avail_out = static_cast<uInt>(out.size());
    deflater_.next_in = bytes(first);
    deflater_.avail_in = static_cast<uInt>(first.size());
    if (deflate(&deflater_, Z_NO_FLUSH) != Z_OK || deflater_.avail_in != 0) return false;
    deflater_.next_in = bytes(second);
    deflater_.avail_in = static_cast<uInt>(second.size());
    if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(out.size() - deflater_.avail_out);
    return true;
  }

  // Inflates `packed` against `dictionary` into `out`, which must come to exactly `size` bytes.
  void inflate_into(std::string_view dictionary, std::string_view packed, std::size_t size, std::string& out) {
    if (!inflater_ok_ || inflateReset(&inflater_) != Z_OK) broken_store("inflater unavailable");
    if (!dictionary.empty() &&
        inflateSetDictionary(&inflater_, bytes(dictionary), static_cast<uInt>(dictionary.size())) != Z_OK)
      broken_store("dictionary refused");
    out.resize(size);
    inflater_.next_in = bytes(packed);
    inflater_.avail_in = static_cast<uInt>(packed.size());
    inflater_.next_out = reinterpret_cast<Bytef*>(out.data());
    inflater_.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&inflater_, Z_FINISH);
    if (result != Z_STREAM_END || inflater_.avail_out != 0) broken_store("texts do not inflate to their size");
  }

 private:
  static Bytef* bytes(std::string_view text) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  }

  z_stream deflater_{};
  z_stream inflater_{};
  bool deflater_ok_ = true;
  bool inflater_ok_ = true;
};

FindingStore::FindingStore() : codec_(std::make_unique<Codec>()) {}
FindingStore::~FindingStore() = default;
FindingStore::FindingStore(FindingStore&&) noexcept = default;
FindingStore& FindingStore::operator=(FindingStore&&) noexcept = default;

void FindingStore::append(Findings&& findings) {
  for (const IssueFinding& finding : findings) push_back(finding);
  Findings().swap(findings);
}

void FindingStore::push_back(const IssueFinding& finding) {
  Entry entry;
  entry.kind = kind_of(finding);
  entry.page = page_number(finding.url_id);
  if (kinds_[entry.kind].names_target) {
    entry.target = target_number(issue_target(finding.issue_type, finding.evidence_json));
  }
  entry.description_size = static_cast<std::uint32_t>(finding.description.size());
  entry.evidence_size = static_cast<std::uint32_t>(finding.evidence_json.size());
  std::string_view packed;
  if (!finding.description.empty() || !finding.evidence_json.empty()) {
    if (!codec_->deflate_pair(kinds_[entry.kind].dictionary, finding.description, finding.evidence_json,
                              deflated_)) {
      deflated_.assign(finding.description).append(finding.evidence_json);
      entry.description_size |= kStored;
    }
    packed = deflated_;
  }
  const auto [block, offset] = reserve_text(packed.size());
  entry.block = block;
  entry.offset = offset;
  entry.packed_size = static_cast<std::uint32_t>(packed.size());
  text_bytes_ += packed.size();
  if (!packed.empty()) std::memcpy(blocks_[block].get() + offset, packed.data(), packed.size());
  entries_.push_back(entry);
}

FindingView FindingStore::read(std::size_t i, std::string& texts) const {
  const Entry& entry = entries_[i];
  const Kind& kind = kinds_[entry.kind];
  const std::size_t description_size = entry.description_size & ~kStored;
  const std::size_t size = description_size + entry.evidence_size;
  const std::string_view packed(blocks_[entry.block].get() + entry.offset, entry.packed_size);
  if (size == 0) {
    texts.clear();
  } else if ((entry.description_size & kStored) != 0) {
    texts.assign(packed);
  } else {
    codec_->inflate_into(kind.dictionary, packed, size, texts);
  }
  FindingView view;
  view.issue_type = types_[kind.type];
  view.severity = kind.severity;
  view.title = kind.title;
  view.recommendation = kind.recommendation;
  view.description = std::string_view(texts).substr(0, description_size);
  view.evidence_json = std::string_view(texts).substr(description_size);
  if (entry.page != kNoPage) view.url_id = pages_[entry.page];
  view.target = targets_[entry.target];
  return view;
}

std::optional<std::uint32_t> FindingStore::find_target(std::string_view target) const {
  const auto it = target_numbers_.find(target);
  if (it == target_numbers_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t FindingStore::target_number(std::string_view target) {
  if (const auto found = find_target(target)) return *found;
  const auto number = static_cast<std::uint32_t>(targets_.size());
  const std::string_view kept = keep(target);
  targets_.push_back(kept);
  target_numbers_.emplace(kept, number);
  return number;
}

std::optional<std::uint32_t> FindingStore::find_type(std::string_view issue_type) const {
  const auto it = type_numbers_.find(issue_type);
  if (it == type_numbers_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> FindingStore::find_page(std::string_view url_id) const {
  const auto it = page_numbers_.find(url_id);
  if (it == page_numbers_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t FindingStore::kind_of(const IssueFinding& finding) {
  const auto same = [&](const Kind& kind) {
    return kind.severity == finding.severity && types_[kind.type] == finding.issue_type &&
           kind.title == finding.title && kind.recommendation == finding.recommendation;
  };
  if (last_kind_ < kinds_.size() && same(kinds_[last_kind_])) return last_kind_;
  // A scan raises a few dozen issue types: a look through them all costs less than a map.
  for (std::uint32_t k = 0; k < kinds_.size(); ++k) {
    if (same(kinds_[k])) return last_kind_ = k;
  }
  Kind kind;
  if (const auto type = find_type(finding.issue_type)) {
    kind.type = *type;
  } else {
    kind.type = static_cast<std::uint32_t>(types_.size());
    const std::string_view kept = keep(finding.issue_type);
    types_.push_back(kept);
    type_numbers_.emplace(kept, kind.type);
  }
  kind.severity = finding.severity;
  kind.title = keep(finding.title);
  kind.recommendation = keep(finding.recommendation);
  // zlib reads at most the dictionary's last 32 KiB.
  std::string dictionary = finding.description + finding.evidence_json;
  if (dictionary.size() > (std::size_t{1} << 15)) dictionary.erase(0, dictionary.size() - (std::size_t{1} << 15));
  kind.dictionary = keep(dictionary);
  kind.names_target = !target_evidence_members(finding.issue_type).empty();
  kinds_.push_back(kind);
  return last_kind_ = static_cast<std::uint32_t>(kinds_.size() - 1);
}

std::uint32_t FindingStore::page_number(const std::optional<std::string>& url_id) {
  if (!url_id) return kNoPage;
  if (last_page_ != kNoPage && pages_[last_page_] == *url_id) return last_page_;
  if (const auto found = find_page(*url_id)) return last_page_ = *found;
  const auto page = static_cast<std::uint32_t>(pages_.size());
  const std::string_view kept = keep(*url_id);
  pages_.push_back(kept);
  page_numbers_.emplace(kept, page);
  return last_page_ = page;
}

std::pair<std::uint32_t, std::uint32_t> FindingStore::reserve_text(std::size_t size) {
  if (blocks_.empty() || block_size_ - block_used_ < size) {
    block_size_ = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  const auto at = std::pair{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block_used_)};
  block_used_ += size;
  return at;
}

std::string_view FindingStore::keep(std::string_view text) {
  return kept_.emplace_back(text);
}

}  // namespace veldcrawl::analyzer
