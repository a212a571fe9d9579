// Runs the image pipeline on one file and reports each stage.
//   vt_render IN OUTDIR [rotation] [--repeat N] [--process-only]
//       writes large.webp, medium.webp and thumb.webp to OUTDIR and prints
//       the time of each stage and the process's peak memory
//   vt_render --make-jpeg OUT [WIDTH HEIGHT]
//       writes a photo-like test JPEG (quality 90, 4:2:0), 6000×4000 by default
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "media/budget.h"
#include "media/decode.h"
#include "media/media.h"
#include "media/orient.h"
#include "media/testing.h"

namespace {

using namespace vt::media;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

long PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

int MakeJPEG(const char* out, int w, int h) {
  // Smooth light and colour with fine grain and some edges: compresses to
  // roughly the size of a real 24-megapixel photo at quality 90.
  std::mt19937 rng(42);
  std::normal_distribution<double> grain(0, 14);
  Image img = testutil::MakeNRGBA(w, h, [&](int x, int y) {
    double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
    double base = 120 + 80 * std::sin(fx * 9 + fy * 4) * std::cos(fy * 7);
    double edge = ((x / 97 + y / 89) % 7 == 0) ? 40 : 0;
    auto c = [&](double v) {
      return static_cast<uint8_t>(std::clamp(v + grain(rng), 0.0, 255.0));
    };
    return std::array<uint8_t, 4>{c(base + edge), c(base * 0.8 + 30 * fx), c(200 - base * 0.5),
                                  255};
  });
  std::string jpeg = testutil::EncodeJPEG(img, 90, testutil::Chroma::k420);
  std::ofstream(out, std::ios::binary) << jpeg;
  std::printf("%s: %dx%d, %.1f MB\n", out, w, h, jpeg.size() / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-jpeg") == 0) {
    int w = argc >= 5 ? std::atoi(argv[3]) : 6000, h = argc >= 5 ? std::atoi(argv[4]) : 4000;
    return MakeJPEG(argv[2], w, h);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: vt_render IN OUTDIR [rotation] [--repeat N]\n");
    return 2;
  }
  // Read in one piece, as the server holds an upload.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string raw(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  int rotation = 0, repeat = 1;
  bool only = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--process-only") == 0) {
      only = true;
    } else {
      rotation = std::atoi(argv[i]);
    }
  }

  if (only) {
    // Just what the server runs, for side-by-side timing of whole processes.
    auto whole = Process(raw, rotation);
    if (!whole) {
      std::fprintf(stderr, "%s\n", whole.error().c_str());
      return 1;
    }
    for (const auto& [size, bytes] : whole->Renditions) {
      if (size == vt::storage::kOriginal) continue;
      std::ofstream(std::string(argv[2]) + "/" + std::string(size) + ".webp", std::ios::binary)
          << bytes;
    }
    return 0;
  }
  for (int run = 0; run < repeat; ++run) {
    // The stages of Process, timed one by one.
    auto t = Clock::now();
    auto header = ReadHeader(raw);
    double t_header = Since(t);
    if (!header) {
      std::fprintf(stderr, "%s\n", header.error().c_str());
      return 1;
    }
    t = Clock::now();
    EXIFData exif = extractEXIF(raw);
    double t_exif = Since(t);
    t = Clock::now();
    auto decoded = Decode(raw, kMaxPixels);
    double t_decode = Since(t);
    if (!decoded) {
      std::fprintf(stderr, "%s\n", decoded.error().c_str());
      return 1;
    }
    const int code = composeOrientations(decoded->format == "heic" ? 1 : exif.orientation,
                                         rotationCode(rotation));
    int uw = 0, uh = 0;
    t = Clock::now();
    Renditions r = generateRenditions(std::move(decoded->image), code, uw, uh,
                                      static_cast<int>(std::thread::hardware_concurrency()));
    double t_resize = Since(t);
    Result result;
    t = Clock::now();
    auto enc = encodeRenditions(r, result);
    double t_encode = Since(t);
    if (!enc) {
      std::fprintf(stderr, "%s\n", enc.error().c_str());
      return 1;
    }
    // And the whole call as the server makes it.
    t = Clock::now();
    auto whole = Process(raw, rotation);
    double t_process = Since(t);
    if (!whole) {
      std::fprintf(stderr, "%s\n", whole.error().c_str());
      return 1;
    }
    std::printf(
        "%dx%d %s: header %.4f s, exif %.4f s, decode %.3f s, renditions %.3f s, encode %.3f s; "
        "Process %.3f s; peak %ld MB\n",
        uw, uh, decoded->format.c_str(), t_header, t_exif, t_decode, t_resize, t_encode,
        t_process, PeakMB());
    if (run == repeat - 1) {
      for (const auto& [size, bytes] : whole->Renditions) {
        if (size == vt::storage::kOriginal) continue;
        std::ofstream(std::string(argv[2]) + "/" + std::string(size) + ".webp", std::ios::binary)
            << bytes;
      }
    }
  }
  return 0;
}
