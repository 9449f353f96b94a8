#include "containers/hash_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"

namespace velmor::containers {
namespace {

using Item = HashItem;

constexpr char16_t kLocale[] = u"Locale";
constexpr char16_t kContainer[] = u"Container";
constexpr char16_t kCodePageKey[] = u"codepage";
constexpr char kDefaultCodePage[] = "1";
constexpr char16_t kNumberOfJobs[] = u"NumberOfJobs";
constexpr char16_t kNumberOfLibraries[] = u"NumberOfLibraries";

// "[Locale]": the code page in the path form.
constexpr Item kLocaleItems[] = {{kCodePageKey, kDefaultCodePage}};

// "[Container]" after the code page, in hash order. The two counts enter as
// their stored text; read as numbers, they bound the numbered sections.
constexpr Item kContainerItems[] = {
    {u"Secure", "0"},        {u"BackgroundProcess", "-1"}, {u"ShowProgress", "1"},
    {u"Password", ""},       {u"Name", ""},                {u"Type", "0"},
    {u"Transaction", "0"},   {u"CreationTime", ""},        {u"ManagerAddress", ""},
    {kNumberOfJobs, "0"},    {kNumberOfLibraries, "0"},    {u"UserName", ""},
    {u"DomainName", ""},     {u"CalendarIsOn", ""},        {u"ServerTime", ""},
    {u"ExcludeConsistencyCheck", ""}, {u"Database", ""},
};

// The counts of the numbered sections, as numbers.
constexpr Item kCountItems[] = {{kNumberOfLibraries, "0"}, {kNumberOfJobs, "0"}};
constexpr std::size_t kLibraryCount = 0;
constexpr std::size_t kJobCount = 1;

// Each "Library_<n>"; its "Type" is not part of the hash.
constexpr Item kLibraryItems[] = {
    {u"Path", ""}, {u"MapDrive", "0"}, {u"Account", ""}, {u"Password", ""}, {u"Label", ""}, {u"NOSType", "0"},
};

// Each "Job_<n>"; a job's "Type" defaults to empty, unlike the container's.
constexpr Item kJobItems[] = {
    {u"Name", ""},           {u"LibrarySearchOrder", ""}, {u"SoftwareName", ""},    {u"SoftwareVersion", ""},
    {u"ProcedureName", ""},  {u"ExecutionTimeout", "120"}, {u"ExecutionTimeoutAction", "0"},
    {u"UserParameters", ""}, {u"LogonShield", "0"},       {u"BootBefore", "-1"},    {u"BootAfter", "-1"},
    {u"PromptRemovable", "0"}, {u"ItemPath", ""},         {u"ProcID", ""},          {u"SubPath", ""},
    {u"ItemID", ""},         {u"CalendarCtrl", ""},       {u"Type", ""},            {u"Task", ""},
    {u"External", ""},       {u"OpMask", ""},             {u"PackageSize", ""},     {u"PromptTimeOut", ""},
    {u"JobTimeOut", ""},     {u"Cascaded", ""},           {u"RunDisconnected", ""}, {u"ZipFilePath", ""},
};

// One byte of the container hash (ELF, PJW), the byte taken as a signed 8-bit
// value: 0xFF adds -1, not 255.
std::uint32_t ElfStep(std::uint32_t h, char c) {
  constexpr std::uint32_t kHighNibble = 0xF0000000u;
  constexpr unsigned kFoldShift = 24;
  h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
  const std::uint32_t g = h & kHighNibble;
  if (g != 0) h ^= g >> kFoldShift;
  return h & ~g;
}

// The sections the hash text reads. Numbered sections carry their number.
enum class SectionKind : std::uint8_t { Locale, Container, Library, Job };
constexpr char16_t kLibraryPrefix[] = u"Library_";
constexpr char16_t kJobPrefix[] = u"Job_";

// A section header of interest and the text of its lines (up to the next
// header of any kind).
struct Section {
  SectionKind kind;
  int number;  // 0 for Locale and Container
  std::size_t begin, end;
};

// Calls visit(start, next, line) for each line of text: where it starts, where
// the next one starts (offsets from base), and the line without its line end,
// split as the model splits a file (at each LF, one CR before it dropped).
template <class Visit>
void ForEachLine(std::u16string_view text, std::size_t base, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == u'\r') raw.remove_suffix(1);
    const std::size_t next = std::min(end + 1, text.size());
    visit(base + start, base + next, raw);
    start = end + 1;
  }
}

// Where the scan finds a container's lines. In one text a line's place is its
// offset; in a list of lines it is its number. Each visits the lines in
// [from, to) as ForEachLine does.
struct TextPlaces {
  std::u16string_view text;
  std::size_t End() const { return text.size(); }
  template <class Visit>
  void ForEach(std::size_t from, std::size_t to, Visit&& visit) const {
    ForEachLine(text.substr(from, to - from), from, visit);
  }
};

struct LinePlaces {
  const ContainerLines& lines;
  std::size_t End() const { return lines.size(); }
  template <class Visit>
  void ForEach(std::size_t from, std::size_t to, Visit&& visit) const {
    for (std::size_t i = from; i < to; ++i) visit(i, i + 1, lines[i]);
  }
};

// n >= 1 when name is prefix followed by n in decimal without a leading zero.
std::optional<int> SectionNumber(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() <= prefix.size() || !EqualsIgnoreCase(name.substr(0, prefix.size()), prefix) ||
      name[prefix.size()] == u'0') {
    return std::nullopt;
  }
  long long n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return std::nullopt;
    n = n * 10 + (name[i] - u'0');
    if (n > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(n);
}

std::optional<std::pair<SectionKind, int>> Classify(std::u16string_view name) {
  if (EqualsIgnoreCase(name, kContainer)) return std::pair(SectionKind::Container, 0);
  if (EqualsIgnoreCase(name, kLocale)) return std::pair(SectionKind::Locale, 0);
  if (std::optional<int> n = SectionNumber(name, kLibraryPrefix)) return std::pair(SectionKind::Library, *n);
  if (std::optional<int> n = SectionNumber(name, kJobPrefix)) return std::pair(SectionKind::Job, *n);
  return std::nullopt;
}

// The keys of an item list, indexed by length: a file's key is compared only
// with the item keys of its own length.
class ItemKeys {
public:
  explicit ItemKeys(std::span<const Item> items) : items_(items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t length = std::u16string_view(items[i].key).size();
      if (byLength_.size() <= length) byLength_.resize(length + 1);
      byLength_[length].push_back(i);
    }
  }
  std::size_t size() const { return items_.size(); }
  std::optional<std::size_t> Match(std::u16string_view key) const {
    if (key.size() >= byLength_.size()) return std::nullopt;
    for (std::size_t i : byLength_[key.size()]) {
      if (EqualsIgnoreCase(key, items_[i].key)) return i;
    }
    return std::nullopt;
  }

private:
  std::span<const Item> items_;
  std::vector<std::vector<std::size_t>> byLength_;
};

// Where the sections the hash text needs stand in the file text, from one pass
// with the model's reading of every line: the first header of a section counts,
// and within it the first entry of a key, as with SectionedText::Get. Only the
// places of the sections are kept; their lines are read again, in order, when
// the text is built, so memory stays small and reading stays sequential
// however many jobs there are.
template <class Places>
class ContainerScan {
public:
  explicit ContainerScan(const Places& places) : places_(places) {
    bool open = false;  // whether the last section recorded is the one whose lines are being passed
    places.ForEach(0, places.End(), [&](std::size_t start, std::size_t next, std::u16string_view raw) {
      const SectionedLine line = ReadSectionedLine(raw);
      if (line.kind != SectionedLine::Kind::Section) return;
      if (open) sections_.back().end = start;
      const auto kind = Classify(line.name);
      if (kind) sections_.push_back({kind->first, kind->second, next, places.End()});
      open = kind.has_value();
    });
    // By kind and number; a stable sort keeps the first header of a repeated section first.
    std::stable_sort(sections_.begin(), sections_.end(), [](const Section& a, const Section& b) {
      return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    sections_.erase(std::unique(sections_.begin(), sections_.end(),
                                [](const Section& a, const Section& b) { return a.kind == b.kind && a.number == b.number; }),
                    sections_.end());
  }

  // The first value of each item in a section (nullopt: missing), in one pass
  // over its lines.
  void Collect(const Section& section, const ItemKeys& keys, std::vector<std::optional<std::u16string_view>>& found) const {
    found.assign(keys.size(), std::nullopt);
    places_.ForEach(section.begin, section.end, [&](std::size_t, std::size_t, std::u16string_view raw) {
      const SectionedLine line = ReadSectionedLine(raw);
      if (line.kind != SectionedLine::Kind::Entry) return;
      const std::optional<std::size_t> item = keys.Match(line.name);
      if (item && !found[*item]) found[*item] = line.value;
    });
  }
  const Section* Named(SectionKind kind) const {
    for (const Section& s : sections_) {
      if (s.kind == kind) return &s;
    }
    return nullptr;
  }
  // The numbered sections of a kind, in ascending order.
  std::span<const Section> Numbered(SectionKind kind) const {
    const auto range = std::equal_range(sections_.begin(), sections_.end(), Section{kind, 0, 0, 0},
                                        [](const Section& a, const Section& b) { return a.kind < b.kind; });
    return {range.first, range.second};
  }

private:
  const Places& places_;
  std::vector<Section> sections_;
};

// Where the hash text goes: kept whole, or only hashed as it comes.
class TextSink {
public:
  std::size_t size() const { return text_.size(); }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  void append(std::string_view bytes) { text_.append(bytes); }
  void push_back(char c) { text_.push_back(c); }
  std::string Take() { return std::move(text_); }

private:
  std::string text_;
};

class HashSink {
public:
  std::size_t size() const { return size_; }
  void reserve(std::size_t) {}
  void append(std::string_view bytes) {
    for (char c : bytes) push_back(c);
  }
  void push_back(char c) {
    hash_ = ElfStep(hash_, c);
    ++size_;
  }
  std::uint32_t Take() const { return hash_; }

private:
  std::uint32_t hash_ = 0;
  std::size_t size_ = 0;
};

template <class Scan, class Sink>
class Builder {
public:
  // The hash text is mostly the file's values, so the file's length is a fair first size.
  Builder(const Scan& scan, Sink& out, std::size_t expected) : scan_(scan), out_(out) {
    out_.reserve(std::min(expected, kHashTextLimitBytes));
  }

  // The items of a section that is not numbered, each value or its default.
  bool AddSection(SectionKind kind, std::span<const Item> items) {
    const ItemKeys keys(items);
    std::vector<std::optional<std::u16string_view>> found(items.size());
    if (const Section* section = scan_.Named(kind)) scan_.Collect(*section, keys, found);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!(found[i] ? AppendValue(*found[i]) : Append(items[i].defaultText))) return false;
    }
    return true;
  }
  bool AddText(std::string_view text) { return Append(text); }

  // Sections 1 .. count of a kind. Missing ones contribute their defaults,
  // added a run at a time, so that a count far beyond the sections present is
  // refused at once instead of after millions of steps.
  bool AddNumbered(SectionKind kind, int count, std::span<const Item> items) {
    const ItemKeys keys(items);
    std::string defaults;
    for (const Item& item : items) defaults += item.defaultText;
    long long next = 1;
    std::vector<std::optional<std::u16string_view>> found;
    for (const Section& section : scan_.Numbered(kind)) {
      if (section.number > count) break;
      if (!AddRun(defaults, section.number - next)) return false;
      scan_.Collect(section, keys, found);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(found[i] ? AppendValue(*found[i]) : Append(items[i].defaultText))) return false;
      }
      next = section.number + 1LL;
    }
    return count < next || AddRun(defaults, count - next + 1);
  }
private:
  // Appends one item, cut at its first zero byte and at the per-item limit.
  // Returns false, appending nothing, when the text would pass its own limit.
  bool Append(std::string_view item) {
    item = item.substr(0, item.find('\0'));
    if (item.size() > kHashItemBytes - 1) item = item.substr(0, kHashItemBytes - 1);
    if (item.size() > kHashTextLimitBytes - out_.size()) return false;
    out_.append(item);
    return true;
  }
  // Most values are ASCII: appended as they are, without a converted copy.
  bool AppendValue(std::u16string_view value) {
    constexpr char16_t kAsciiEnd = 0x80;
    const bool ascii = std::all_of(value.begin(), value.end(), [](char16_t c) { return c != 0 && c < kAsciiEnd; });
    if (!ascii) return Append(HashItemText(value));
    const std::size_t length = std::min(value.size(), kHashItemBytes - 1);
    if (length > kHashTextLimitBytes - out_.size()) return false;
    for (std::size_t i = 0; i < length; ++i) out_.push_back(static_cast<char>(value[i]));
    return true;
  }
  bool AddRun(const std::string& text, long long times) {
    if (times <= 0 || text.empty()) return true;
    if (static_cast<unsigned long long>(times) > (kHashTextLimitBytes - out_.size()) / text.size()) return false;
    out_.reserve(out_.size() + static_cast<std::size_t>(times) * text.size());
    for (long long i = 0; i < times; ++i) out_.append(text);
    return true;
  }

  const Scan& scan_;
  Sink& out_;
};

}  // namespace

std::span<const HashItem> ContainerHashItems() { return kContainerItems; }
std::span<const HashItem> LibraryHashItems() { return kLibraryItems; }
std::span<const HashItem> JobHashItems() { return kJobItems; }

std::string HashItemText(std::u16string_view value) { return Utf16ToUtf8(value); }

namespace {

// The hash text of the container at places into out; false when it would pass its limit.
template <class Places, class Sink>
bool Compose(const Places& places, std::optional<int> codePage, Sink& out, std::size_t expected) {
  using Scan = ContainerScan<Places>;
  const Scan scan(places);
  Builder<Scan, Sink> builder(scan, out, expected);
  // The container's own items (at most 18 of 4095 bytes) cannot reach the limit.
  if (codePage) {
    builder.AddText(std::to_string(*codePage));
  } else {
    builder.AddSection(SectionKind::Locale, kLocaleItems);
  }
  builder.AddSection(SectionKind::Container, kContainerItems);
  // The counts, read as numbers before their own items, bound the numbered
  // sections; all libraries come before all jobs; 0 or less means none.
  const ItemKeys countKeys(kCountItems);
  std::vector<std::optional<std::u16string_view>> counts(std::size(kCountItems));
  if (const Section* container = scan.Named(SectionKind::Container)) scan.Collect(*container, countKeys, counts);
  const auto count = [&](std::size_t i) { return counts[i] ? ParseProfileNumber(*counts[i], 0) : 0; };
  return builder.AddNumbered(SectionKind::Library, count(kLibraryCount), kLibraryItems) &&
         builder.AddNumbered(SectionKind::Job, count(kJobCount), kJobItems);
}

template <class Places>
std::optional<std::string> ComposeText(const Places& places, std::optional<int> codePage, std::size_t expected) {
  TextSink out;
  if (!Compose(places, codePage, out, expected)) return std::nullopt;
  return out.Take();
}

template <class Places>
std::optional<std::uint32_t> ComposeHash(const Places& places, std::optional<int> codePage) {
  HashSink out;
  if (!Compose(places, codePage, out, 0)) return std::nullopt;
  return out.Take();
}

}  // namespace

std::optional<std::string> ComposeHashText(std::u16string_view containerText, std::optional<int> codePage) {
  return ComposeText(TextPlaces{containerText}, codePage, containerText.size());
}

std::optional<std::string> ComposeHashText(const ContainerLines& lines, std::optional<int> codePage) {
  return ComposeText(LinePlaces{lines}, codePage, 0);
}

std::optional<std::uint32_t> ComposeContainerHash(std::u16string_view containerText, std::optional<int> codePage) {
  return ComposeHash(TextPlaces{containerText}, codePage);
}

std::optional<std::uint32_t> ComposeContainerHash(const ContainerLines& lines, std::optional<int> codePage) {
  return ComposeHash(LinePlaces{lines}, codePage);
}

std::uint32_t ComputeContainerHash(std::string_view text) {
  std::uint32_t h = 0;
  for (char c : text) h = ElfStep(h, c);
  return h;
}

std::uint32_t ComputeContainerHash(const char* text) { return text ? ComputeContainerHash(std::string_view(text)) : 0; }

}  // namespace velmor::containers
