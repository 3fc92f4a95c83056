// The tag library module: TagLib's and libFLAC's part of carrying tags and pictures
// from an input file to the output (Tags.h says what is carried). The program loads it
// on first use, so that a run whose input has no tags never maps TagLib.
#include "TagModule.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "ReadableFile.h"

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#if FILTERHOST_HAVE_LIBFLAC
#include <FLAC/metadata.h>
#endif

namespace filterhost {
namespace {

using TagLib::ByteVector;
using TagLib::String;

// A picture in neither library's own form, so it can pass between FLAC picture blocks and ID3
// frames. The sizes stay 0 when it comes from ID3, where FromId3 has none to give.
struct Picture {
    int type = 3; // the front cover
    String mime, description;
    ByteVector data;
    int width = 0, height = 0, depth = 0, colors = 0;
};

// What a file's tags hold, in the forms they can be written back in.
struct Collected {
    TagLib::PropertyMap properties; // TagLib's shared names, for another kind of file
    TagLib::Ogg::FieldListMap xiph; // Vorbis comments as they are
    bool haveXiph = false;
    std::vector<ByteVector> id3Frames; // every ID3 frame, rendered (pictures included)
    TagLib::RIFF::Info::FieldListMap info;
    // An ID3 picture is held twice, here and as a rendered frame; IntoId3 uses one or the other,
    // so it is written once.
    std::vector<Picture> pictures;

    // haveXiph is left out: a comment block without fields counts as no tags.
    bool empty() const {
        return properties.isEmpty() && xiph.isEmpty() && id3Frames.empty() && info.isEmpty() &&
               pictures.empty();
    }
};

// x may be null. haveXiph is set even for a comment without fields, and sends IntoXiph down the
// path that copies fields as they are.
void FromXiph(TagLib::Ogg::XiphComment* x, Collected* c) {
    if (!x) return;
    c->xiph = x->fieldListMap();
    c->haveXiph = true;
    c->properties = x->properties();
    for (TagLib::FLAC::Picture* p : x->pictureList())
        c->pictures.push_back({p->type(), p->mimeType(), p->description(), p->data(), p->width(),
                               p->height(), p->colorDepth(), p->numColors()});
}

void FromId3(TagLib::ID3v2::Tag* t, Collected* c) {
    if (!t) return;
    for (TagLib::ID3v2::Frame* f : t->frameList()) {
        c->id3Frames.push_back(f->render());
        if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f))
            c->pictures.push_back({p->type(), p->mimeType(), p->description(), p->picture()});
    }
    if (c->properties.isEmpty()) c->properties = t->properties();
}

// The input is read through the checked opener: a FIFO or device named as input (read
// as a stream already) is refused here, never waited on.
std::unique_ptr<TagLib::FileStream> OpenChecked(const std::string& path) {
    const filterfiles::Opened opened = filterfiles::OpenForReading(path.c_str());
    if (opened.fd < 0) return nullptr;
    return std::make_unique<TagLib::FileStream>(opened.fd, true);
}

bool Collect(const std::string& path, TagKind kind, Collected* c) {
    // Declared before the TagLib file objects below so that it outlives them: they read through
    // the stream without owning it. The false passed to each constructor skips the audio
    // properties, which tags do not need.
    std::unique_ptr<TagLib::FileStream> stream = OpenChecked(path);
    if (!stream || !stream->isOpen()) return false;
    TagLib::FileStream* name = stream.get();
    switch (kind) {
    case TagKind::Flac: {
        TagLib::FLAC::File f(name, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!f.isValid()) return false;
        if (f.hasXiphComment()) FromXiph(f.xiphComment(), c);
        c->pictures.clear(); // FLAC keeps pictures in blocks of their own
        for (TagLib::FLAC::Picture* p : f.pictureList())
            c->pictures.push_back({p->type(), p->mimeType(), p->description(), p->data(),
                                   p->width(), p->height(), p->colorDepth(), p->numColors()});
        return true;
    }
    case TagKind::OggVorbis: {
        TagLib::Ogg::Vorbis::File f(name, false);
        if (!f.isValid()) return false;
        FromXiph(f.tag(), c);
        return true;
    }
    case TagKind::OggOpus: {
        TagLib::Ogg::Opus::File f(name, false);
        if (!f.isValid()) return false;
        FromXiph(f.tag(), c);
        return true;
    }
    case TagKind::Wav: {
        TagLib::RIFF::WAV::File f(name, false);
        if (!f.isValid()) return false;
        // ID3 is read first, so its shared names win; INFO supplies them only when ID3 gave none.
        // The raw INFO fields are kept in both cases for a WAV output.
        if (f.hasID3v2Tag()) FromId3(f.ID3v2Tag(), c);
        if (f.hasInfoTag()) {
            c->info = f.InfoTag()->fieldListMap();
            if (c->properties.isEmpty()) c->properties = f.InfoTag()->properties();
        }
        return true;
    }
    case TagKind::Aiff: {
        TagLib::RIFF::AIFF::File f(name, false);
        if (!f.isValid()) return false;
        if (f.hasID3v2Tag()) FromId3(f.tag(), c);
        return true;
    }
    case TagKind::None:
        break;
    }
    return false;
}

// The caller hands the new object to addPicture, and the file or comment that receives it then
// owns and frees it.
TagLib::FLAC::Picture* FlacPicture(const Picture& p) {
    auto* q = new TagLib::FLAC::Picture;
    q->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
    q->setMimeType(p.mime);
    q->setDescription(p.description);
    q->setData(p.data);
    q->setWidth(p.width);
    q->setHeight(p.height);
    q->setColorDepth(p.depth);
    q->setNumColors(p.colors);
    return q;
}

// Into Vorbis comments: the comments as they were, else the shared names.
int IntoXiph(const Collected& c, TagLib::Ogg::XiphComment* x) {
    int n = 0;
    if (c.haveXiph) {
        // Passing false adds a value beside earlier ones of the same name instead of replacing
        // them. A field with three values gives three entries and counts 3.
        for (const auto& field : c.xiph)
            for (const String& value : field.second)
                x->addField(field.first, value, false), ++n;
    } else {
        x->setProperties(c.properties);
        n += static_cast<int>(c.properties.size());
    }
    return n;
}

// Into an ID3 tag: its frames as they were, else the shared names and the pictures.
int IntoId3(const Collected& c, TagLib::ID3v2::Tag* t) {
    int n = 0;
    if (!c.id3Frames.empty()) {
        TagLib::ID3v2::Header header;
        header.setMajorVersion(4);
        for (const ByteVector& bytes : c.id3Frames) {
            // Bytes that createFrame cannot turn into a frame are left out of the tag and the
            // count; the tag owns those it is given.
            if (TagLib::ID3v2::Frame* f =
                    TagLib::ID3v2::FrameFactory::instance()->createFrame(bytes, &header))
                t->addFrame(f), ++n;
        }
        // Returning here keeps the pictures from being added twice, as they are already among the
        // frames.
        return n;
    }
    t->setProperties(c.properties);
    n += static_cast<int>(c.properties.size());
    for (const Picture& p : c.pictures) {
        auto* f = new TagLib::ID3v2::AttachedPictureFrame;
        f->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
        f->setMimeType(p.mime);
        f->setDescription(p.description);
        f->setPicture(p.data);
        t->addFrame(f);
        ++n;
    }
    return n;
}

// Opens the output by kind, fills its tags from c and saves. *copied is set once the tags are
// filled, even if the save then fails; an invalid file leaves it alone.
bool Write(const std::string& path, TagKind kind, const Collected& c, int* copied) {
    const char* name = path.c_str();
    int n = 0;
    bool saved = false;
    switch (kind) {
    case TagKind::Flac: {
        TagLib::FLAC::File f(name, false);
        if (!f.isValid()) return false;
        // true creates the comment block when the file has none, so the pointer can be used
        // directly.
        n = IntoXiph(c, f.xiphComment(true));
        for (const Picture& p : c.pictures)
            f.addPicture(FlacPicture(p)), ++n;
        saved = f.save();
        break;
    }
    case TagKind::OggVorbis:
    case TagKind::OggOpus: {
        std::unique_ptr<TagLib::Ogg::File> f;
        // x is taken from the concrete class, whose tag() returns a XiphComment; the base class in
        // f promises only a general tag. f owns the file, so x must not outlive it.
        TagLib::Ogg::XiphComment* x = nullptr;
        if (kind == TagKind::OggVorbis) {
            auto* v = new TagLib::Ogg::Vorbis::File(name, false);
            f.reset(v), x = v->tag();
        } else {
            auto* o = new TagLib::Ogg::Opus::File(name, false);
            f.reset(o), x = o->tag();
        }
        if (!f->isValid() || !x) return false;
        n = IntoXiph(c, x);
        for (const Picture& p : c.pictures)
            x->addPicture(FlacPicture(p)), ++n;
        saved = f->save();
        break;
    }
    case TagKind::Wav: {
        TagLib::RIFF::WAV::File f(name, false);
        if (!f.isValid()) return false;
        int types = 0;
        if (!c.info.isEmpty()) {
            for (const auto& field : c.info)
                f.InfoTag()->setFieldText(field.first, field.second), ++n;
            types |= TagLib::RIFF::WAV::File::Info;
        }
        // INFO alone stays INFO alone, and ID3 with INFO is written as both were. ID3 alone also
        // gets INFO made from the shared names; input with neither, such as FLAC, gets both tags
        // made from them.
        if (!c.id3Frames.empty() || c.info.isEmpty()) {
            n += IntoId3(c, f.ID3v2Tag());
            types |= TagLib::RIFF::WAV::File::ID3v2;
            // Players that read only INFO find the shared names there too.
            if (c.info.isEmpty()) {
                // Not added to n: IntoId3 has counted these tags already.
                f.InfoTag()->setProperties(c.properties);
                types |= TagLib::RIFF::WAV::File::Info;
            }
        }
        saved = f.save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(types));
        break;
    }
    case TagKind::Aiff: {
        TagLib::RIFF::AIFF::File f(name, false);
        if (!f.isValid()) return false;
        n = IntoId3(c, f.tag());
        saved = f.save();
        break;
    }
    case TagKind::None:
        return false;
    }
    *copied = n;
    return saved;
}

#if FILTERHOST_HAVE_LIBFLAC
// FLAC to FLAC: the comment and picture blocks themselves, copied with libFLAC, so
// that every name keeps its case and every field its place. False when a file cannot
// be read or written as FLAC.
size_t FlacRead(void* to, size_t size, size_t count, FLAC__IOHandle f) {
    return std::fread(to, size, count, static_cast<std::FILE*>(f));
}
int FlacSeek(FLAC__IOHandle f, FLAC__int64 offset, int whence) {
    return fseeko(static_cast<std::FILE*>(f), static_cast<off_t>(offset), whence);
}
FLAC__int64 FlacTell(FLAC__IOHandle f) {
    return ftello(static_cast<std::FILE*>(f));
}
int FlacEof(FLAC__IOHandle f) {
    return std::feof(static_cast<std::FILE*>(f));
}

// Works in two chains: clones of the wanted blocks are gathered from the input, then put into the
// output's chain, which is written back. blocks holds a pointer for as long as this function must
// free it.
bool CopyFlacBlocks(const std::string& from, const std::string& to, int* copied) {
    std::vector<FLAC__StreamMetadata*> blocks;
    FLAC__Metadata_Chain* in = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    std::FILE* source = filterfiles::OpenFileForReading(from.c_str());
    // The order is read, write, seek, tell, eof, close. Write and close are null because the chain
    // is only read here and the source is closed below.
    const FLAC__IOCallbacks callbacks = {FlacRead, nullptr, FlacSeek, FlacTell, FlacEof, nullptr};
    bool ok = in && it && source && FLAC__metadata_chain_read_with_callbacks(in, source, callbacks);
    if (source) std::fclose(source);
    if (ok) {
        FLAC__metadata_iterator_init(it, in);
        do {
            const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it);
            // Clones are needed because the blocks belong to the input chain, which is deleted
            // before they are used.
            if (b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT ||
                b->type == FLAC__METADATA_TYPE_PICTURE)
                blocks.push_back(FLAC__metadata_object_clone(b));
        } while (FLAC__metadata_iterator_next(it));
    }
    if (in) FLAC__metadata_chain_delete(in);
    FLAC__Metadata_Chain* out = ok ? FLAC__metadata_chain_new() : nullptr;
    ok = out && FLAC__metadata_chain_read(out, to.c_str());
    int n = 0;
    if (ok) {
        // The output's own comment block (libsndfile's vendor string) gives way.
        FLAC__metadata_iterator_init(it, out);
        // Advancing first skips STREAMINFO, which cannot be deleted. Each deleted block becomes
        // padding and the iterator steps back to the block before it, so the next advance misses
        // none.
        while (FLAC__metadata_iterator_next(it)) {
            if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                FLAC__metadata_iterator_delete_block(it, true);
        }
        FLAC__metadata_iterator_init(it, out); // STREAMINFO: the blocks follow it in order
        for (FLAC__StreamMetadata*& b : blocks) {
            // A successful insert leaves the iterator on the new block, so the next one lands
            // behind it and the input's order holds.
            if (!FLAC__metadata_iterator_insert_block_after(it, b)) {
                ok = false;
                break;
            }
            // A comment block counts its fields and a picture counts 1: 12 fields and 2 pictures
            // give 14.
            n += b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT
                     ? static_cast<int>(b->data.vorbis_comment.num_comments)
                     : 1;
            b = nullptr; // the chain owns it now
        }
        // Gathers the padding at the end as one block. The write may then use it to absorb the
        // change in size instead of rewriting the whole file.
        FLAC__metadata_chain_sort_padding(out);
        ok = ok && FLAC__metadata_chain_write(out, true, false);
    }
    if (out) FLAC__metadata_chain_delete(out);
    if (it) FLAC__metadata_iterator_delete(it);
    // What is still non-null was not handed to the output chain, after a failed read or insert.
    for (FLAC__StreamMetadata*& b : blocks)
        if (b) FLAC__metadata_object_delete(b), b = nullptr;
    *copied = n;
    return ok;
}
#endif

} // namespace
} // namespace filterhost

// C linkage and plain types let the program find this by name and keep TagLib types inside the
// module. Returns 1 for success, which includes having nothing to carry, and 0 for failure.
extern "C" FILTERHOST_TAG_MODULE_EXPORT int filterhost_copy_tags_1(const char* from, int fromKind,
                                                                const char* to, int toKind,
                                                                int* copied) {
    using filterhost::TagKind;
    const auto in = static_cast<TagKind>(fromKind), out = static_cast<TagKind>(toKind);
    *copied = 0;
    if (in == TagKind::None || out == TagKind::None) return 1;
#if FILTERHOST_HAVE_LIBFLAC
    // This pair does not fall back to Collect and Write: a failed block copy is reported as 0.
    if (in == TagKind::Flac && out == TagKind::Flac)
        return filterhost::CopyFlacBlocks(from, to, copied) ? 1 : 0;
#endif
    filterhost::Collected c;
    // An input that cannot be opened or parsed is treated like one without tags, and the output is
    // left untouched.
    if (!filterhost::Collect(from, in, &c) || c.empty()) return 1; // no tags to carry
    return filterhost::Write(to, out, c, copied) ? 1 : 0;
}
