/*
 * Process rejects a file whose header shows no pixels or more than kMaxPixels before decoding
 * anything, then reads EXIF, takes decode-budget units for the pixel count, decodes, and merges
 * the file's orientation with the owner's rotation into one code. generateRenditions builds up to
 * three upright NRGBA images, largest first, and resamples each smaller one from the previous
 * resized one. encodeRenditions encodes each distinct image once and points every size into
 * result.encoded, while the original size points into raw.
 */
#include "media/media.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "media/budget.h"
#include "media/decode.h"
#include "media/orient.h"
#include "media/resize.h"

namespace vt::media {
namespace {

// The message reads "unsupported or unreadable image: " followed by the cause's message, a prefix
// the tests check.
Error Unsupported(const Error& cause) {
  return Error::WrapWithMessage(
      kErrUnsupportedImage, fmt::format("{}: {}", kErrUnsupportedImage.Message(), cause.Message()));
}

// Any other format name, including "jpeg", falls through to JPEG.
std::string_view MimeTypeOf(std::string_view format) {
  if (format == "gif") return "image/gif";
  if (format == "png") return "image/png";
  if (format == "heic") return "image/heic";
  return "image/jpeg";
}

Image Clone(const Image& m) {
  Image c = Image::NewNRGBA(m.width, m.height);
  // Copies row by row because the source stride may differ from the new image's.
  for (int y = 0; y < m.height; ++y) {
    std::memcpy(c.pix.data() + static_cast<size_t>(y) * c.stride,
                m.pix.data() + static_cast<size_t>(y) * m.stride, c.stride);
  }
  return c;
}

}  // namespace

// Scales the longer edge to bound and keeps the ratio with a truncating division in 64 bits. For
// example, 6000x4000 at 2048 gives 2048 by 4000*2048/6000 = 1365, and 10000x1 at 320 gives a
// height of 0, which is raised to 1. An image within the bound on both edges keeps its size.
void renditionSize(int uw, int uh, int bound, int& w, int& h) {
  if (bound >= uw && bound >= uh) {
    w = uw;
    h = uh;
  } else if (uw < uh) {
    h = bound;
    w = std::max<int>(1, static_cast<int>(static_cast<int64_t>(uw) * bound / uh));
  } else {
    w = bound;
    h = std::max<int>(1, static_cast<int>(static_cast<int64_t>(uh) * bound / uw));
  }
}

Renditions generateRenditions(Image decoded, int code, int& upright_w, int& upright_h,
                              int threads) {
  const bool swap = swapsAxes(code);
  upright_w = swap ? decoded.height : decoded.width;
  upright_h = swap ? decoded.width : decoded.height;
  Renditions out;
  out.images.reserve(3);
  Image original = std::move(decoded);
  const Image* source = &original;
  int current = code;
  int prev_w = -1, prev_h = -1;
  for (int i = 0; i < 3; ++i) {
    int tw = 0, th = 0;
    renditionSize(upright_w, upright_h, kRenditions[i].bound, tw, th);
    // A size equal to the previous one, as when 300x200 fits every bound, reuses that image's
    // index instead of adding another.
    if (i > 0 && tw == prev_w && th == prev_h) {
      out.index[i] = out.index[i - 1];
      continue;
    }
    prev_w = tw;
    prev_h = th;
    const bool full = tw == upright_w && th == upright_h;
    Image img;
    if (full) {
      img = source->format == PixelFormat::kNRGBA ? Clone(*source) : toNRGBA(*source);
    } else {
      const bool src_swap = swapsAxes(current);
      // While the source is still unoriented and the code swaps axes, the target is given in the
      // source's axes and becomes tw by th after orientNRGBA. Only the largest resize gets the
      // extra threads.
      img = resizeNRGBA(*source, src_swap ? th : tw, src_swap ? tw : th, i == 0 ? threads : 1);
    }
    if (current != 1) img = orientNRGBA(img, current);
    out.images.push_back(std::move(img));
    out.index[i] = static_cast<int>(out.images.size() - 1);
    // The pointer into images stays valid because reserve(3) covers the at most three push_backs.
    // A full-size copy leaves source and current unchanged, so the next size resamples the
    // original.
    if (!full) {
      // Smaller renditions are resampled from this one, already upright.
      source = &out.images.back();
      current = 1;
    }
  }
  return out;
}

vt::Result<> encodeRenditions(const Renditions& r, Result& result) {
  const size_t n = r.images.size();
  std::vector<vt::Result<std::string>> encoded(n, Error::New("not encoded"));
  // The distinct images are independent: encode them side by side.
  {
    std::vector<std::thread> workers;
    for (size_t i = 1; i < n; ++i) {
      // An exception escaping a thread's function would end the process, so each worker turns it
      // into an error. Meanwhile the calling thread encodes image 0.
      workers.emplace_back([&, i] {
        try {
          encoded[i] = encodeWebP(r.images[i]);
        } catch (const std::exception& e) {
          encoded[i] = Error::New(std::string("webp: ") + e.what());
        }
      });
    }
    if (n > 0) encoded[0] = encodeWebP(r.images[0]);
    for (auto& w : workers) w.join();
  }
  for (int i = 0; i < 3; ++i) {
    // Checked per size so the error names the size whose image failed.
    if (!encoded[r.index[i]])
      return Error::Wrap(encoded[r.index[i]].error(),
                         fmt::format("encode {} rendition", kRenditions[i].size));
  }
  result.encoded.clear();
  // All strings are moved in before any view into them is taken.
  for (auto& e : encoded) result.encoded.push_back(std::move(*e));
  for (int i = 0; i < 3; ++i) result.Renditions[kRenditions[i].size] = result.encoded[r.index[i]];
  return {};
}

vt::Result<Result> Process(std::string_view raw, int rotation) {
  auto header = ReadHeader(raw);
  if (!header) return Unsupported(header.error());
  if (header->width <= 0 || header->height <= 0)
    return Unsupported(Error::New("image has no pixels"));
  const int64_t pixels = static_cast<int64_t>(header->width) * header->height;
  if (pixels > kMaxPixels) {
    return Error::WrapWithMessage(
        kErrUnsupportedImage,
        fmt::format("{}: {}x{} exceeds the {}-megapixel limit", kErrUnsupportedImage.Message(),
                    header->width, header->height, kMaxPixels / 1'000'000));
  }
  Result result;
  result.EXIF = extractEXIF(raw);

  DecodeBudget& budget = DecodeBudget::Process();
  BudgetUnits units(budget, budget.UnitsFor(pixels));
  auto decoded = Decode(raw, kMaxPixels);
  if (!decoded) return Unsupported(decoded.error());
  if (decoded->image.empty()) return Unsupported(Error::New("image has no pixels"));
  // HEIC ignores its EXIF orientation; only the owner's rotation applies.
  const int file_code = decoded->format == "heic" ? 1 : result.EXIF.orientation;
  const int code = composeOrientations(file_code, rotationCode(rotation));
  // hardware_concurrency may report 0, hence the floor of 1.
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  Renditions renditions =
      generateRenditions(std::move(decoded->image), code, result.Width, result.Height, threads);
  VT_TRY(encodeRenditions(renditions, result));
  result.Renditions[storage::kOriginal] = raw;
  result.MimeType = MimeTypeOf(decoded->format);
  return result;
}

}  // namespace vt::media
