// Tags and cover pictures carried from an input file to the output, through TagLib
// (the library media players use) where the build has it: FLAC and Ogg (Vorbis, Opus)
// comments, WAV's INFO chunk and ID3 tag, AIFF's ID3 tag.
//
// Between files of one kind the tags are copied as they are: every ID3 frame (text,
// comments, pictures, private frames), every INFO field under its own four-letter
// name, every Vorbis comment (several values of one name, custom names and pictures
// included). Between kinds, TagLib's shared property names carry the text (TITLE,
// ALBUMARTIST, DISCNUMBER, custom names, ...) and the pictures go into the other
// kind's picture form. TagLib writes Vorbis comment names in capitals, the usual case.
#ifndef FILTERHOST_TAGS_H
#define FILTERHOST_TAGS_H

#include <string>

namespace filterhost {

// The kinds of file whose tags are carried.
enum class TagKind { None, Wav, Aiff, Flac, OggVorbis, OggOpus };

// Whether this build carries tags (it was built with TagLib, which the program loads
// only when an input may hold tags: MayHoldTags).
bool HaveTagLibrary();

// Whether `path`, a file of kind `kind`, may hold tags to carry. False only for a WAV or
// AIFF file whose chunks were all walked without one that holds tags (a LIST chunk, or
// an ID3 chunk in either case); any other file, or one whose chunks cannot be walked
// cleanly, may (TagLib reads it to tell).
bool MayHoldTags(const std::string& path, TagKind kind);

// Copies every tag and picture of `from` (a file of kind `fromKind`) into `to` (of kind
// `toKind`), which is saved in place. True when there was nothing to copy or it was
// copied; false with a one-line reason (also when the tag library cannot be loaded).
// `*copied` counts the fields and pictures written.
bool CopyTags(const std::string& from, TagKind fromKind, const std::string& to, TagKind toKind,
              int* copied, std::string* error);

} // namespace filterhost

#endif
