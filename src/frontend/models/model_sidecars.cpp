/*
 * Turns the small files beside a model, and a safetensors file's own header, into plain records
 * for the catalogue. File readers check the size before the text is parsed, and the parsers then
 * try a fixed order of keys, because each tool spells the same fact differently. Free text passes
 * through helpers that trim, shorten, split or strip it, so what reaches a record is bounded.
 * Failures do not stop the caller: the record comes back as far as it was filled, usually with a
 * Japanese note saying why. The functions share no mutable state, so they can be called in any
 * order.
 */
#include "frontend/models/model_sidecars.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_set>

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/json.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// A member's text when it is a text or a whole number (ids come as either).
std::string idText(const Json& value) {
  if (value.is_string()) return text::trim(value.get<std::string>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::to_string(value.get<std::int64_t>());
  // Negative numbers, fractions and other types give an empty text, which callers treat as no id.
  return {};
}

// The first of the members that is a text that is not blank.
std::string firstText(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string value = text::trim(jsonText(object, key));
    if (!value.empty()) return value;
  }
  return {};
}

// Text from outside kept short: one line of a name or a base model.
std::string bounded(std::string value, std::size_t maxBytes = 300) {
  if (value.size() <= maxBytes) return value;
  // A UTF-8 character takes at most 4 bytes, so a quarter of the limit in characters always fits:
  // 300 bytes allow 75 characters. A longer ASCII text is therefore also cut to 75, well below the
  // limit.
  return text::firstCodePoints(value, maxBytes / 4);
}

bool isWebAddress(const std::string& url) {
  // The match is case-sensitive and admits only these two schemes, so a file path or another
  // scheme in a record never becomes the source link.
  return text::startsWith(url, "https://") || text::startsWith(url, "http://");
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change, whatever the locale. Bytes of multi-byte characters pass through and the
    // length stays the same, which the end tag comparison in plainTextFromHtml relies on.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The entity's character, or nothing for one we do not know.
std::string decodedEntity(std::string_view name) {
  // The lookup is case-sensitive. The non-breaking space maps to an ordinary one so that
  // plainTextFromHtml can fold it with its neighbours.
  static const std::map<std::string, std::string, std::less<>> named{
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}, {"#39", "'"}};
  if (const auto it = named.find(name); it != named.end()) return it->second;
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Seven digits are enough for the highest code point, 1114111 in decimal, and even seven hex
    // digits cannot overflow the 32-bit value built below.
    if (digits.empty() || digits.size() > 7) return {};
    char32_t cp = 0;
    for (char c : digits) {
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
      // A hex letter in a decimal reference leaves v at -1 and refuses the whole entity. For x41
      // the sum runs 4, then 4 * 16 + 1 = 65, the letter A.
      if (v < 0) return {};
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    // Zero, surrogates and values past the Unicode range are refused. The empty result makes the
    // caller keep the entity as it was written.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    std::string out;
    text::appendUtf8(out, cp);
    return out;
  }
  return {};
}

// Reads at most `limit` + 1 bytes, so a file that grows while it is read is
// still refused rather than read whole.
Result<std::string> readBounded(const std::filesystem::path& file, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Result<std::string>::failure("開けません");
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last read is usually short and sets the fail state, so gcount, not the buffer size, says
    // how many bytes are valid.
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    // A file of exactly `limit` bytes passes. readModelInfoFile compares this message to choose
    // its note, so the two texts must change together.
    if (bytes.size() > limit) return Result<std::string>::failure("大きすぎます");
  }
  // The loop also ends at a normal end of file, so only bad() signals a real read error.
  if (in.bad()) return Result<std::string>::failure("読めません");
  return bytes;
}

std::string fileLabel(const std::filesystem::path& file) { return io::pathToUtf8(file.filename()); }

// "(1024, 1024)", "[1024,1024]", "1024x1024" and "1024" all as "1024,1024".
std::string resolutionText(const std::string& raw) {
  std::vector<std::string> numbers;
  std::string current;
  for (char c : raw) {
    if (c >= '0' && c <= '9') {
      current += c;
    } else if (!current.empty()) {
      numbers.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes the next number start
      // empty.
      current.clear();
    }
  }
  // A number that ends the text has no following character to push it, as in "1024x1024".
  if (!current.empty()) numbers.push_back(std::move(current));
  if (numbers.size() == 1) return numbers[0] + "," + numbers[0];
  if (numbers.size() == 2) return numbers[0] + "," + numbers[1];
  // With no number, or three and more, there is no clear width and height, so the original wording
  // is kept, shortened.
  return bounded(text::trim(raw), 40);
}

}  // namespace

std::vector<std::string> previewCandidates(std::string_view stem) {
  const std::string s(stem);
  return {s + ".preview.png", s + ".png", s + ".jpg", s + ".jpeg", s + ".webp", s + ".preview.jpeg"};
}

std::vector<std::string> infoCandidates(std::string_view stem) {
  const std::string s(stem);
  return {s + ".civitai.info", s + ".json", s + ".metadata.json"};
}

std::string modelFileStem(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  // A name whose only dot comes first, such as ".hidden", is returned whole. Cutting there would
  // leave an empty stem, and the candidate names would be bare extensions.
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string firstPresent(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& exists) {
  for (const std::string& name : candidates) {
    // Probing stops at the first hit, so the order of the candidates is their priority.
    if (exists(name)) return name;
  }
  return {};
}

std::vector<std::string> cleanTriggerWords(const std::vector<std::string>& raw) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : raw) {
    std::size_t start = 0;
    while (start <= entry.size() && words.size() < kMaxTriggerWords) {
      // Clamping npos to the entry's size matters: the next start is then size + 1, which ends the
      // loop. Unclamped, npos + 1 would wrap to 0 and read the same entry again.
      const std::size_t comma = std::min(entry.find(',', start), entry.size());
      std::string word = text::trim(std::string_view(entry).substr(start, comma - start));
      start = comma + 1;
      // One line each: the index keeps them a line apiece.
      std::replace(word.begin(), word.end(), '\n', ' ');
      std::replace(word.begin(), word.end(), '\r', ' ');
      // An overlong word is dropped rather than cut, since part of a trigger word would be a
      // different word. Dropped words do not count towards the limit.
      if (word.empty() || word.size() > kMaxTriggerWordBytes) continue;
      // Only the comparison key is lower-cased, so the first spelling survives: "Foo, foo, FOO"
      // gives "Foo".
      if (!seen.insert(text::toLower(word)).second) continue;
      words.push_back(std::move(word));
    }
    if (words.size() >= kMaxTriggerWords) break;
  }
  return words;
}

std::string plainTextFromHtml(std::string_view html, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(html.size(), maxBytes + 16));
  // Spaces and line breaks are written only before the next visible
  // character, so that a run of either becomes one.
  bool pendingSpace = false;
  int pendingBreaks = 0;
  // Text without a single tag is plain text (the web UI's own records): its
  // line breaks are kept.
  const bool plain = html.find('<') == std::string_view::npos;
  // Writes the waiting separator, then the piece. Breaks win over a space and are capped at two.
  // Nothing is written before the first piece, and a separator still waiting at the end is never
  // written, so the result has no blank edges.
  const auto put = [&](std::string_view piece) {
    if (!out.empty()) {
      if (pendingBreaks > 0) {
        out.append(static_cast<std::size_t>(std::min(pendingBreaks, 2)), '\n');
      } else if (pendingSpace) {
        out += ' ';
      }
    }
    pendingSpace = false;
    pendingBreaks = 0;
    out.append(piece);
  };
  for (std::size_t i = 0; i < html.size() && out.size() < maxBytes;) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;  // a cut-off tag: nothing after it is text
      std::string_view tag = html.substr(i + 1, close - i - 1);
      const bool ending = !tag.empty() && tag[0] == '/';
      if (ending) tag.remove_prefix(1);
      std::size_t nameEnd = 0;
      while (nameEnd < tag.size() && std::isalnum(static_cast<unsigned char>(tag[nameEnd]))) ++nameEnd;
      // The name stops at the first character that is not a letter or digit, so "br/" gives "br"
      // and attributes are ignored. A tag that starts with "!" gives an empty name, matches
      // nothing and is simply dropped.
      const std::string name = asciiLower(tag.substr(0, nameEnd));
      static const std::unordered_set<std::string> blocks{"p",  "div", "li", "ul", "ol", "h1", "h2",        "h3",
                                                          "h4", "h5",  "h6", "tr", "table", "blockquote", "pre"};
      if (name == "br") {
        // Taking the maximum keeps a stronger request already waiting: a paragraph end followed by
        // br still gives two breaks, while two br tags in a row give one.
        pendingBreaks = std::max(pendingBreaks, 1);
      } else if (blocks.count(name)) {
        // A paragraph or heading ends with an empty line, other blocks with a break.
        pendingBreaks = std::max(pendingBreaks, ending && (name == "p" || name[0] == 'h') ? 2 : 1);
      }
      if (!ending && (name == "script" || name == "style")) {
        // Their contents are not text.
        const std::string end = "</" + name;
        // Looks for the matching end tag in any case and leaves `i` on it, so the main loop
        // handles it like other end tags. Other "<" signs inside a script are stepped over.
        // Without an end tag the rest of the input is skipped.
        std::size_t at = close + 1;
        while (at < html.size()) {
          const std::size_t found = html.find('<', at);
          if (found == std::string_view::npos) {
            at = html.size();
            break;
          }
          if (asciiLower(html.substr(found, end.size())) == end) {
            at = found;
            break;
          }
          at = found + 1;
        }
        i = at;
        continue;
      }
      i = close + 1;
      continue;
    }
    if (c == '&') {
      const std::size_t semi = html.find(';', i + 1);
      // A distance of 10 leaves nine characters for the name, just enough for "#x" and the seven
      // digits decodedEntity accepts. An ampersand that starts no known entity falls through and
      // is written as text.
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string decoded = decodedEntity(html.substr(i + 1, semi - i - 1));
        if (!decoded.empty()) {
          if (decoded == " ") {
            pendingSpace = true;
          } else {
            // Decoded characters go straight to the output and are not scanned again, so an
            // escaped "<" stays visible text and cannot open a tag.
            put(decoded);
          }
          i = semi + 1;
          continue;
        }
      }
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      pendingSpace = true;
      // In plain text a newline asks for one break, and several in a row still give one. In HTML
      // it counts only as a space.
      if (plain && c == '\n') pendingBreaks = std::max(pendingBreaks, 1);
      ++i;
      continue;
    }
    // One UTF-8 character at a time, so that a cut never splits one.
    std::size_t length = 1;
    // The lead byte tells the length of the character. A stray continuation byte counts as one,
    // and the length is clipped to what is left of the input, so a truncated last character does
    // not read past its end.
    const auto lead = static_cast<unsigned char>(c);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    length = std::min(length, html.size() - i);
    if (out.size() + length > maxBytes) break;
    put(html.substr(i, length));
    i += length;
  }
  // Bytes were copied without checking their encoding, so valid UTF-8 output depends on this last
  // step.
  return text::utf8Lossy(out);
}

ModelInfoSidecar parseModelInfo(std::string_view text, const std::string& fileName) {
  ModelInfoSidecar info;
  auto parsed = parseJsonChecked(text);
  if (!parsed) {
    // Excessive nesting gets its own note, since such a file may be perfectly good JSON.
    const bool deep = parsed.error() == kJsonTooDeepMessage;
    info.notes.push_back((deep ? "情報ファイルの入れ子が深すぎるため読みませんでした: "
                               : "情報ファイルがJSONとして読めませんでした: ") +
                         fileName);
    return info;
  }
  const Json& root = *parsed;
  if (!root.is_object()) {
    info.notes.push_back("情報ファイルの形が想定と違うため読みませんでした: " + fileName);
    return info;
  }
  // civitai's model-version answer: the file itself (.civitai.info) or the
  // "civitai" member of a model manager's record.
  const Json& nested = jsonMember(root, "civitai");
  // From here `civitai` is either the nested answer or the root itself. The fallbacks below read
  // `root`, where a manager keeps its own fields beside the nested answer.
  const Json& civitai = nested.is_object() ? nested : root;
  // Needed because `civitai` may be the root of some other tool's record, where a plain "name" or
  // "id" need not mean a version.
  const bool civitaiShape = civitai.contains("modelId") || civitai.contains("trainedWords") ||
                            jsonMember(civitai, "model").is_object();
  const Json& model = jsonMember(civitai, "model");

  info.modelName = bounded(firstText(model, {"name"}));
  if (info.modelName.empty()) info.modelName = bounded(firstText(root, {"model_name", "ModelName", "modelName"}));
  if (civitaiShape) info.versionName = bounded(firstText(civitai, {"name"}));
  if (info.versionName.empty()) info.versionName = bounded(firstText(root, {"VersionName", "versionName"}));
  info.baseModel = bounded(firstText(civitai, {"baseModel"}));
  if (info.baseModel.empty()) info.baseModel = bounded(firstText(root, {"base_model", "BaseModel"}));
  if (info.baseModel.empty()) {
    // The web UI's own record: "SD1", "SDXL", or "Unknown" for none.
    const std::string version = firstText(root, {"sd version"});
    if (!version.empty() && version != "Unknown") info.baseModel = bounded(version);
  }

  std::vector<std::string> words = jsonTextList(jsonMember(civitai, "trainedWords"));
  // These lists are alternatives: a later spelling is read only when the earlier ones gave
  // nothing. The keys in the loop below add to whichever list was found.
  if (words.empty()) words = jsonTextList(jsonMember(root, "TrainedWords"));
  if (words.empty()) words = jsonTextList(jsonMember(root, "trainedWords"));
  for (const char* key : {"activation text", "triggerWords", "trigger_words"}) {
    const Json& member = jsonMember(root, key);
    // A single text is added whole; cleanTriggerWords splits it at commas and drops words that
    // another key already gave.
    if (member.is_string()) words.push_back(member.get<std::string>());
    for (std::string& word : jsonTextList(member)) words.push_back(std::move(word));
  }
  info.triggerWords = cleanTriggerWords(words);

  for (const std::string& html : {jsonText(root, "modelDescription"), jsonText(civitai, "description"),
                                  jsonText(model, "description"), jsonText(root, "description"),
                                  jsonText(root, "ModelDescription")}) {
    if (text::isBlank(html)) continue;
    info.description = plainTextFromHtml(html);
    // A description made only of tags is not blank but converts to nothing, so the next source
    // gets its turn.
    if (!info.description.empty()) break;
  }

  const std::string modelId = idText(jsonMember(civitai, "modelId"));
  if (!modelId.empty() && civitaiShape) {
    info.sourceUrl = "https://civitai.com/models/" + modelId;
    const std::string versionId = idText(jsonMember(civitai, "id"));
    // The version part is optional. Model 12 with version 34 ends the address in
    // "12?modelVersionId=34", and without a version it stops after the 12.
    if (!versionId.empty()) info.sourceUrl += "?modelVersionId=" + versionId;
  } else {
    for (const char* key : {"url", "source", "source_url", "sourceUrl"}) {
      const std::string url = text::trim(jsonText(root, key));
      // An address that is too long is passed over, not cut, because a shortened one would point
      // elsewhere. The loop then tries the next key.
      if (isWebAddress(url) && url.size() <= 2000) {
        info.sourceUrl = url;
        break;
      }
    }
  }
  return info;
}

ModelInfoSidecar readModelInfoFile(const std::filesystem::path& file) {
  auto bytes = readBounded(file, kMaxModelInfoFileBytes);
  if (!bytes) {
    ModelInfoSidecar info;
    // The size limit is written out in this note, so it must follow kMaxModelInfoFileBytes if that
    // changes.
    info.notes.push_back(bytes.error() == "大きすぎます"
                             ? "情報ファイルが大きすぎるため読みませんでした（4 MB まで）: " + fileLabel(file)
                             : "情報ファイルを読めませんでした: " + fileLabel(file));
    return info;
  }
  return parseModelInfo(*bytes, fileLabel(file));
}

std::vector<ModelTag> topTrainingTags(std::string_view tagFrequencyJson, std::size_t limit) {
  const Json parsed = parseJsonOrDiscarded(tagFrequencyJson);
  std::map<std::string, std::int64_t> counts;
  if (parsed.is_object()) {
    for (const auto& [dataset, tags] : parsed.items()) {
      if (!tags.is_object()) continue;
      for (const auto& [tag, count] : tags.items()) {
        const auto n = jsonFiniteNumber(count);
        if (!n || *n <= 0) continue;
        const std::string name = text::trim(tag);
        if (name.empty() || name.size() > kMaxTriggerWordBytes) continue;
        // Counts add up over datasets: 10 in one and 5 in another give 15. Capping before the cast
        // keeps a huge number within the 64-bit range, where the conversion would otherwise be
        // undefined.
        counts[name] += static_cast<std::int64_t>(std::min(*n, 1e12));
      }
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  // The map yields tags in name order and a stable sort keeps that order among equal counts. An
  // unstable sort would lose the tie rule.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<ModelTag> tags;
  for (std::size_t i = 0; i < sorted.size() && i < limit; ++i) {
    // Sums can exceed an int, so they are clamped: 3,000,000,000 becomes 2,147,483,647.
    tags.push_back({sorted[i].first, static_cast<int>(std::min<std::int64_t>(sorted[i].second, INT32_MAX))});
  }
  return tags;
}

SafetensorsMetadata parseSafetensorsHeader(std::string_view json) {
  SafetensorsMetadata meta;
  const Json header = parseJsonOrDiscarded(json);
  if (!header.is_object()) {
    meta.notes.push_back("safetensors のヘッダーがJSONとして読めませんでした。");
    return meta;
  }
  const Json& metadata = jsonMember(header, "__metadata__");
  // Metadata is optional in the format, so its absence gives an empty record without a note.
  if (!metadata.is_object()) return meta;
  meta.trainingBaseModel = bounded(firstText(metadata, {"ss_base_model_version", "modelspec.architecture"}));
  const std::string resolution = firstText(metadata, {"ss_resolution", "modelspec.resolution"});
  if (!resolution.empty()) meta.resolution = resolutionText(resolution);
  // The value is itself JSON stored as a text inside the header, so it needs a second parse.
  if (const std::string frequency = jsonText(metadata, "ss_tag_frequency"); !frequency.empty()) {
    meta.topTags = topTrainingTags(frequency);
    // An empty list can also come from a valid object without usable tags. Parsing again tells the
    // two apart, and only unreadable text earns a note.
    if (meta.topTags.empty() && !parseJsonOrDiscarded(frequency).is_object()) {
      meta.notes.push_back("safetensors のタグ頻度がJSONとして読めませんでした。");
    }
  }
  return meta;
}

SafetensorsMetadata readSafetensorsHeader(const std::filesystem::path& file) {
  SafetensorsMetadata meta;
  auto opened = io::RandomAccessFile::open(file);
  if (!opened) {
    meta.notes.push_back("safetensors のヘッダーを読めませんでした: " + opened.error());
    return meta;
  }
  const std::uint64_t size = opened->size();
  unsigned char prefix[8] = {};
  // The size test comes first, so a file too short for the length field is not read at all. It
  // also guarantees that `size - 8` below cannot wrap.
  if (size < 8 || !opened->readAt(0, reinterpret_cast<char*>(prefix), sizeof prefix)) {
    meta.notes.push_back("safetensors のファイルが短すぎます。");
    return meta;
  }
  std::uint64_t length = 0;
  // The length is little-endian. Going from the last byte down puts prefix[0] lowest on every
  // platform: bytes 10 02 followed by zeros (hex) give 0x0210, or 528.
  for (int i = 7; i >= 0; --i) length = (length << 8) | prefix[i];
  // Must stay ahead of the allocation below, since the length comes from the file and could ask
  // for any amount of memory.
  if (length > kMaxSafetensorsHeaderBytes) {
    meta.bytesRead = 8;
    meta.notes.push_back("safetensors のヘッダーの長さ（" + std::to_string(length) +
                         " バイト）が上限の 1 MB を超えるため読みませんでした。");
    return meta;
  }
  if (length > size - 8) {
    meta.bytesRead = 8;
    meta.notes.push_back("safetensors のヘッダーの長さがファイルの大きさを超えています（壊れたファイル）。");
    return meta;
  }
  std::string json(static_cast<std::size_t>(length), '\0');
  if (!opened->readAt(8, json.data(), json.size())) {
    meta.bytesRead = 8;
    meta.notes.push_back("safetensors のヘッダーを最後まで読めませんでした。");
    return meta;
  }
  meta = parseSafetensorsHeader(json);
  // Set after the parse, because the assignment above replaces the whole record, including this
  // counter.
  meta.bytesRead = 8 + length;
  return meta;
}

}  // namespace varnook::frontend
