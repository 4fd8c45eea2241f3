#pragma once

// The text entries of an EXIF block (a TIFF structure inside a JPEG APP1
// segment or a WebP EXIF chunk) that generators use to carry prompts:
// UserComment, ImageDescription, Make, Model and Software.

#include <string>
#include <string_view>

#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// Raw-metadata keywords of the EXIF entries, named after their tags so that
// the result tells where its text came from.
inline constexpr std::string_view kExifUserComment = "exif:UserComment";
inline constexpr std::string_view kExifImageDescription = "exif:ImageDescription";
inline constexpr std::string_view kExifMake = "exif:Make";
inline constexpr std::string_view kExifModel = "exif:Model";
inline constexpr std::string_view kExifSoftware = "exif:Software";

// Reads IFD0 and the Exif IFD it points to (0x8769), in either byte order.
// Offsets and counts are checked against the block: an entry that points
// outside is skipped, one that runs past the end keeps what is inside, and
// an IFD is never read twice. Entries whose text is blank are left out.
TextChunkMap readExifTextEntries(std::string_view tiff);

// UserComment: an 8-byte charset header ("ASCII\0\0\0", "UNICODE\0",
// "JIS\0\0\0\0\0" or eight zero bytes) or none at all. UTF-16 takes its
// byte order from a byte-order mark, else from where the zero bytes of
// Latin text fall, else from the TIFF byte order.
std::string decodeUserComment(std::string_view value, bool tiffBigEndian);

// UTF-16 of the given byte order; an odd last byte is dropped, unpaired
// surrogates become U+FFFD.
std::string decodeUtf16(std::string_view bytes, bool bigEndian);

}  // namespace varnook::frontend
