// GIF through giflib: the first frame only, drawn onto a transparent canvas
// of the logical screen's size. An animated original keeps its animation in
// the stored original; the renditions show its first frame.
#include <gif_lib.h>

#include <cstring>

#include "media/decode.h"

namespace vt::media {
namespace {

struct Source {
  std::string_view data;
  size_t pos = 0;
};

// giflib's read callback. It copies up to n bytes from pos, clamping a negative n to 0 and n to
// the bytes left, so at the end it returns a short count instead of reading past data.
int ReadFn(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  size_t take = std::min(static_cast<size_t>(n > 0 ? n : 0), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, take);
  s->pos += take;
  return static_cast<int>(take);
}

struct Closer {
  // The unique_ptr calls this on every return path, and the close error code is dropped.
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, Closer>;

Error GifError(int code) { return Error::New(std::string("gif: ") + GifErrorString(code)); }

// src must outlive the returned GifPtr, because ReadFn reads through UserData.
vt::Result<GifPtr> Open(Source& src) {
  int err = 0;
  GifFileType* g = DGifOpen(&src, ReadFn, &err);
  if (g == nullptr) return GifError(err);
  return GifPtr(g);
}

}  // namespace

vt::Result<Header> ReadGIFHeader(std::string_view data) {
  // The logical screen descriptor follows the six signature bytes.
  if (data.size() < 10) return Error::New("gif: unexpected end of data");
  // Little-endian 16 bits: bytes 0x40 0x01 give 320.
  auto u16 = [&](size_t i) {
    return static_cast<int>(static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8);
  };
  if (u16(6) == 0 || u16(8) == 0) return Error::New("gif: invalid image size");
  return Header{u16(6), u16(8), "gif"};
}

vt::Result<Image> DecodeGIF(std::string_view data, int64_t max_pixels) {
  Source src{data};
  VT_ASSIGN_OR_RETURN(GifPtr gif, Open(src));
  GifFileType* g = gif.get();
  const int sw = g->SWidth, sh = g->SHeight;
  if (sw <= 0 || sh <= 0) return Error::New("gif: invalid image size");
  // The 64-bit product cannot overflow, since each side is at most 65535.
  if (static_cast<int64_t>(sw) * sh > max_pixels) return Error::New("gif: image is too large");
  int transparent = -1;
  // Reads records up to the first image descriptor. For each graphics control extension on the
  // way, the latest one sets or clears the transparent index.
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return GifError(g->Error);
    if (type == TERMINATE_RECORD_TYPE) return Error::New("gif: no image in file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return GifError(g->Error);
      // In the graphics control block, ext[0] is its length (at least 4), bit 0 of ext[1] flags
      // transparency, and ext[4] is the transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      // The remaining sub-blocks must be drained before the next record type can be read.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return GifError(g->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return GifError(g->Error);
    break;
  }
  const GifImageDesc& d = g->Image;
  // giflib takes the frame's size as written; check it before reading a
  // single line so a forged frame cannot ask for gigabytes.
  if (d.Width <= 0 || d.Height <= 0 || static_cast<int64_t>(d.Width) * d.Height > max_pixels) {
    return Error::New("gif: invalid frame size");
  }
  // The frame's local colour table comes first, the global one otherwise.
  const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
  if (map == nullptr) return Error::New("gif: no color table");

  Image m = Image::NewNRGBA(sw, sh);
  // Zeroed, so the area outside the frame and the transparent pixels stay fully transparent black.
  std::memset(m.pix.data(), 0, m.pix.size());
  std::vector<GifPixelType> line(d.Width);
  auto put_row = [&](int row) -> vt::Result<> {
    // Each line is read before the off-canvas check, so the decoder stays in step with the stream.
    if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return GifError(g->Error);
    int y = d.Top + row;
    if (y < 0 || y >= sh) return {};
    uint8_t* out = m.pix.data() + static_cast<size_t>(y) * m.stride;
    for (int i = 0; i < d.Width; ++i) {
      int x = d.Left + i;
      int index = line[i];
      // The index is checked before skipping off-canvas or transparent pixels, so any out-of-range
      // index fails.
      if (index >= map->ColorCount) return Error::New("gif: invalid pixel value");
      if (x < 0 || x >= sw || index == transparent) continue;
      const GifColorType& c = map->Colors[index];
      uint8_t* p = out + static_cast<size_t>(x) * 4;
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
    return {};
  };
  if (d.Interlace) {
    // Interlaced lines arrive in four passes. For height 10 the rows come in the order 0, 8, 4, 2,
    // 6, 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) VT_TRY(put_row(row));
    }
  } else {
    for (int row = 0; row < d.Height; ++row) VT_TRY(put_row(row));
  }
  return m;
}

}  // namespace vt::media
