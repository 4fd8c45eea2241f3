#include "frontend/extraction/metadata_carriers.h"

#include <algorithm>
#include <array>

#include "base/text/unicode_text.h"
#include "frontend/extraction/a1111_parameters.h"
#include "frontend/extraction/exif_text.h"
#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/jpeg_segments.h"
#include "frontend/extraction/png_text_chunks.h"
#include "frontend/extraction/stealth_pnginfo.h"
#include "frontend/extraction/webp_chunks.h"

namespace varnook::frontend {

namespace {

constexpr std::array<const char*, 2> kComfyKeywords{"prompt", "workflow"};

bool hasPromptKeyword(const TextChunkMap& keywords) {
  return keywords.find("prompt") || keywords.find("workflow") || keywords.find("parameters");
}

bool looksLikeA1111(std::string_view text) {
  const A1111Sections sections = splitA1111Parameters(text);
  return sections.settingsLine.has_value() || !sections.negative.empty();
}

// The ComfyUI documents of a JSON object, as objects or as JSON text.
bool takeComfyMembers(const Json& document, TextChunkMap& keywords) {
  bool any = false;
  for (const char* keyword : kComfyKeywords) {
    const Json& member = jsonMember(document, keyword);
    if (member.is_object()) {
      keywords.set(keyword, dumpJson(member));
      any = true;
    } else if (member.is_string() && parseJsonObjectText(member.get_ref<const std::string&>()).is_object()) {
      keywords.set(keyword, member.get<std::string>());
      any = true;
    }
  }
  return any;
}

// UserComment and COM: free text that cameras and editors use too, so only
// what is recognisably generation data counts. The first carrier wins.
void takeCommentText(const std::string& comment, TextChunkMap& keywords) {
  if (hasPromptKeyword(keywords)) return;
  const Json document = parseJsonObjectText(comment);
  if (document.is_object()) {
    if (!takeComfyMembers(document, keywords)) keywords.set("parameters", comment);
  } else if (looksLikeA1111(comment)) {
    keywords.set("parameters", comment);
  }
}

// "prompt:{...}" / "Workflow: {...}" as ComfyUI puts its documents into
// WebP EXIF entries.
void takePrefixedDocument(const std::string& value, TextChunkMap& keywords) {
  const std::string_view trimmed = std::string_view(value).substr(std::min(value.size(), value.find_first_not_of(" \t\r\n")));
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = text::toLower(trimmed.substr(0, colon));
  if (name != "prompt" && name != "workflow") return;
  if (keywords.find(name)) return;
  keywords.set(name, text::trim(trimmed.substr(colon + 1)));
}

// The hidden text is A1111 parameters, or (as NovelAI writes it) a JSON
// object of the same keywords its PNG text chunks would have.
void takeHiddenText(const std::string& hidden, TextChunkMap& keywords) {
  const Json document = parseJsonObjectText(hidden);
  if (!document.is_object()) {
    keywords.set("parameters", hidden);
    return;
  }
  for (const auto& [key, value] : document.items()) {
    keywords.set(key, value.is_string() ? value.get<std::string>() : dumpJson(value));
  }
}

}  // namespace

TextChunkMap generatorKeywords(const TextChunkMap& raw) {
  TextChunkMap keywords;
  for (const std::string_view hidden : {kStealthPngInfo, kStealthPngComp}) {
    if (const std::string* text = raw.find(hidden)) takeHiddenText(*text, keywords);
  }
  if (const std::string* comment = raw.find(kExifUserComment)) takeCommentText(*comment, keywords);
  if (const std::string* comment = raw.find(kJpegComment)) takeCommentText(*comment, keywords);
  for (const std::string_view entry : {kExifImageDescription, kExifMake, kExifModel}) {
    if (const std::string* value = raw.find(entry)) takePrefixedDocument(*value, keywords);
  }
  // A program name alone says nothing about a prompt.
  if (const std::string* software = raw.find(kExifSoftware); software && !keywords.empty()) {
    if (!keywords.find("Software")) keywords.set("Software", *software);
  }
  return keywords;
}

Result<MetadataText> readMetadataText(ByteSource& source) {
  const auto failed = [&] { return Result<MetadataText>::failure(source.error()); };
  MetadataText text;
  // Eight bytes or fewer hold no metadata of any kind.
  if (source.size() <= 8) return text;
  std::string_view start;
  if (!source.read(0, std::min<std::uint64_t>(source.size(), 12), start, ReadPurpose::head)) return failed();
  const std::string first(start);  // the next read reuses the view's buffer

  if (first.starts_with("\x89PNG")) {
    PngLayout layout;
    if (!walkPngChunks(source, text.raw, &layout)) return failed();
    if (!text.raw.empty()) return text;
    auto hidden = readStealthPngText(source, layout);
    if (!source.error().empty()) return failed();
    if (hidden) text.raw.set(std::move(hidden->signature), std::move(hidden->text));
  } else if (hasJpegSignature(first)) {
    if (!readJpegText(source, text.raw)) return failed();
  } else if (hasWebpSignature(first)) {
    if (!readWebpText(source, text.raw)) return failed();
  }
  text.mapped = generatorKeywords(text.raw);
  return text;
}

}  // namespace varnook::frontend
