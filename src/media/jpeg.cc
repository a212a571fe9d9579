// JPEG through libjpeg-turbo. Y'CbCr files are read as raw planes so that
// the resampler converts colours itself (each pixel takes the chroma sample
// that covers it); greyscale stays grey; CMYK and unusual layouts are
// converted to RGBA by the library or here.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "media/decode.h"

namespace vt::media {
namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are ignored except running out of data: a truncated file is an
// error, not an image with a grey bottom.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) ErrorExit(cinfo);
}

// Everything the decoding steps touch lives here, outside the function that
// calls setjmp, so a longjmp never skips a destructor.
struct Job {
  std::string_view data;
  int64_t max_pixels = 0;
  bool header_only = false;
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  Header header;
  Image image;
  std::string error;
  std::vector<JSAMPROW> rows;
};

bool SubsampleOf(const jpeg_decompress_struct& c, Subsample& out) {
  if (c.num_components != 3 || c.jpeg_color_space != JCS_YCbCr) return false;
  const auto& y = c.comp_info[0];
  const auto& cb = c.comp_info[1];
  const auto& cr = c.comp_info[2];
  if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor) return false;
  if (y.h_samp_factor % cb.h_samp_factor != 0 || y.v_samp_factor % cb.v_samp_factor != 0)
    return false;
  // Luma must carry the largest factors, or the planes' rows do not line up.
  if (y.h_samp_factor != c.max_h_samp_factor || y.v_samp_factor != c.max_v_samp_factor)
    return false;
  int h = y.h_samp_factor / cb.h_samp_factor, v = y.v_samp_factor / cb.v_samp_factor;
  if (h == 1 && v == 1)
    out = Subsample::k444;
  else if (h == 2 && v == 1)
    out = Subsample::k422;
  else if (h == 2 && v == 2)
    out = Subsample::k420;
  else if (h == 1 && v == 2)
    out = Subsample::k440;
  else if (h == 4 && v == 1)
    out = Subsample::k411;
  else if (h == 4 && v == 2)
    out = Subsample::k410;
  else
    return false;
  return true;
}

void ReadRaw(Job& j) {
  auto& c = j.cinfo;
  Image& m = j.image;
  m.format = PixelFormat::kYCbCr;
  SubsampleOf(c, m.subsample);
  c.raw_data_out = TRUE;
  jpeg_start_decompress(&c);
  m.width = static_cast<int>(c.output_width);
  m.height = static_cast<int>(c.output_height);
  Buffer* planes[3] = {&m.y, &m.cb, &m.cr};
  size_t strides[3];
  size_t rows_per_imcu[3];
  for (int i = 0; i < 3; ++i) {
    const auto& comp = c.comp_info[i];
    size_t blocks_w =
        (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
    strides[i] = blocks_w * DCTSIZE;
    rows_per_imcu[i] = static_cast<size_t>(comp.v_samp_factor) * DCTSIZE;
    *planes[i] = Buffer(strides[i] * rows_per_imcu[i] * c.total_iMCU_rows);
  }
  m.y_stride = strides[0];
  m.c_stride = strides[1];
  if (strides[2] != strides[1]) m.c_stride = std::min(strides[1], strides[2]);
  // One set of row pointers per iMCU row, for the three components.
  JSAMPARRAY arrays[3];
  size_t total = rows_per_imcu[0] + rows_per_imcu[1] + rows_per_imcu[2];
  j.rows.resize(total);
  arrays[0] = j.rows.data();
  arrays[1] = arrays[0] + rows_per_imcu[0];
  arrays[2] = arrays[1] + rows_per_imcu[1];
  for (JDIMENSION imcu = 0; c.output_scanline < c.output_height; ++imcu) {
    for (int i = 0; i < 3; ++i) {
      uint8_t* base = planes[i]->data() + imcu * rows_per_imcu[i] * strides[i];
      for (size_t r = 0; r < rows_per_imcu[i]; ++r) arrays[i][r] = base + r * strides[i];
    }
    if (jpeg_read_raw_data(&c, arrays, c.max_v_samp_factor * DCTSIZE) == 0) {
      std::strcpy(j.err.message, "unexpected end of data");
      std::longjmp(j.err.jump, 1);
    }
  }
}

void ReadScanlines(Job& j, J_COLOR_SPACE space, int bytes_per_pixel, PixelFormat format) {
  auto& c = j.cinfo;
  Image& m = j.image;
  c.out_color_space = space;
  jpeg_start_decompress(&c);
  m.format = format;
  m.width = static_cast<int>(c.output_width);
  m.height = static_cast<int>(c.output_height);
  m.stride = static_cast<size_t>(m.width) * bytes_per_pixel;
  m.pix = Buffer(m.stride * m.height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = m.pix.data() + c.output_scanline * m.stride;
    if (jpeg_read_scanlines(&c, &row, 1) != 1) {
      std::strcpy(j.err.message, "unexpected end of data");
      std::longjmp(j.err.jump, 1);
    }
  }
}

// CMYK as Adobe writes it (inverted) or plain, to RGBA.
void CMYKToNRGBA(Image& m, bool inverted) {
  for (int y = 0; y < m.height; ++y) {
    uint8_t* p = m.pix.data() + y * m.stride;
    for (int x = 0; x < m.width; ++x, p += 4) {
      uint32_t c = p[0], mm = p[1], ye = p[2], k = p[3];
      if (inverted) c = 255 - c, mm = 255 - mm, ye = 255 - ye, k = 255 - k;
      uint32_t w = 0xffff - k * 0x101;
      p[0] = static_cast<uint8_t>(((0xffff - c * 0x101) * w / 0xffff) >> 8);
      p[1] = static_cast<uint8_t>(((0xffff - mm * 0x101) * w / 0xffff) >> 8);
      p[2] = static_cast<uint8_t>(((0xffff - ye * 0x101) * w / 0xffff) >> 8);
      p[3] = 255;
    }
  }
  m.format = PixelFormat::kNRGBA;
}

// Returns false with j.error set on failure. No object with a destructor
// may be created between setjmp and the end of this function.
bool Run(Job& j) {
  auto& c = j.cinfo;
  c.err = jpeg_std_error(&j.err.pub);
  j.err.pub.error_exit = ErrorExit;
  j.err.pub.emit_message = EmitMessage;
  if (setjmp(j.err.jump)) {
    j.error = j.err.message;
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(j.data.data()),
               static_cast<unsigned long>(j.data.size()));
  jpeg_read_header(&c, TRUE);
  j.header.width = static_cast<int>(c.image_width);
  j.header.height = static_cast<int>(c.image_height);
  j.header.format = "jpeg";
  if (j.header_only) {
    jpeg_destroy_decompress(&c);
    return true;
  }
  if (static_cast<int64_t>(c.image_width) * c.image_height > j.max_pixels) {
    std::snprintf(j.err.message, sizeof j.err.message, "image of %ux%u pixels is too large",
                  c.image_width, c.image_height);
    std::longjmp(j.err.jump, 1);
  }
  Subsample sub;
  if (SubsampleOf(c, sub)) {
    ReadRaw(j);
  } else if (c.num_components == 1) {
    ReadScanlines(j, JCS_GRAYSCALE, 1, PixelFormat::kGray);
  } else if (c.num_components == 4) {
    ReadScanlines(j, JCS_CMYK, 4, PixelFormat::kNRGBA);
    CMYKToNRGBA(j.image, c.saw_Adobe_marker);
  } else {
    ReadScanlines(j, JCS_EXT_RGBA, 4, PixelFormat::kNRGBA);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

}  // namespace

vt::Result<Header> ReadJPEGHeader(std::string_view data) {
  auto j = std::make_unique<Job>();
  j->data = data;
  j->header_only = true;
  if (!Run(*j)) return Error::New("jpeg: " + j->error);
  return j->header;
}

vt::Result<Image> DecodeJPEG(std::string_view data, int64_t max_pixels) {
  auto j = std::make_unique<Job>();
  j->data = data;
  j->max_pixels = max_pixels;
  if (!Run(*j)) return Error::New("jpeg: " + j->error);
  return std::move(j->image);
}

}  // namespace vt::media
