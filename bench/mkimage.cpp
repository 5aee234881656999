// bench_mkimage BITPIX NAXIS1 NAXIS2 OUTPUT: writes a synthetic sky image for the benchmark.
//
// The sky is a flat background with Gaussian noise, some thousands of stars with Gaussian
// profiles, and a few undefined pixels: NaN for BITPIX -32 and -64, the blank code for 16 and 32
// (BITPIX 8 has none). Integer images carry a BSCALE and BZERO that map the sky onto their codes
// (16-bit ones the unsigned convention, BZERO 32768). The output must not exist. Rows are made one
// at a time into fixed buffers, so the generator runs at disk speed whatever the size; the same
// arguments always give the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int RECORD = 2880;
constexpr int CARD = 80;
constexpr int STAR_RADIUS = 6;
constexpr std::size_t BLOCK = 364 * RECORD;  // about 1 MiB per write

struct Random {  // splitmix64
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Noise from a table of normal deviates indexed by random bits: fast and deterministic.
std::array<float, 4096> make_normals() {
  std::array<float, 4096> t{};
  Random r{12345};
  for (float& v : t) {
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += r.uniform();
    v = static_cast<float>(sum - 6.0);
  }
  return t;
}

struct Star {
  int64_t x, y;
  double peak;
};

struct Scaling {  // physical value = code * bscale + bzero
  double bscale, bzero, lowest, highest;
  bool has_blank;
  int64_t blank;
};

Scaling scaling_for(int bitpix) {
  switch (bitpix) {
    case 8: return {8.0, 0.0, 0.0, 255.0, false, 0};
    case 16: return {1.0, 32768.0, -32767.0, 32767.0, true, -32768};
    case 32: return {0.01, 1000.0, -2147483647.0, 2147483647.0, true, INT32_MIN};
    default: return {1.0, 0.0, 0.0, 0.0, false, 0};
  }
}

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}
std::string value_card(const char* keyword, const std::string& value) {
  std::string c = padded(keyword, 8);
  c.append("= ").append(value.size() < 20 ? 20 - value.size() : 0, ' ').append(value);
  return padded(c, CARD);
}
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10G", v);
  std::string s = text;
  if (s.find_first_of(".E") == std::string::npos) s += ".0";
  return s;
}

std::string header(int bitpix, int64_t nx, int64_t ny, const Scaling& s) {
  std::string h = value_card("SIMPLE", "T") + value_card("BITPIX", std::to_string(bitpix)) +
                  value_card("NAXIS", "2") + value_card("NAXIS1", std::to_string(nx)) +
                  value_card("NAXIS2", std::to_string(ny));
  if (bitpix > 0) {
    h += value_card("BSCALE", number(s.bscale)) + value_card("BZERO", number(s.bzero));
    if (s.has_blank) h += value_card("BLANK", std::to_string(s.blank));
  } else {
    h += value_card("BSCALE", "1.0") + value_card("BZERO", "0.0");
  }
  h += padded("CTYPE1  = 'RA---TAN'", CARD) + padded("CTYPE2  = 'DEC--TAN'", CARD) +
       value_card("EQUINOX", "2000.0") + padded("OBJECT  = 'benchmark field'", CARD) +
       // A fixed date: an image without one gets the date of the run, and outputs of two days
       // would differ.
       padded("DATE    = '2026-12-24'", CARD) + padded("END", CARD);
  h.resize((h.size() + RECORD - 1) / RECORD * RECORD, ' ');
  return h;
}

// Output buffer: values in FITS order, written out in whole blocks.
struct Writer {
  int fd;
  std::vector<unsigned char> buf;
  std::size_t used = 0;
  void put(const void* p, std::size_t n) {
    std::memcpy(buf.data() + used, p, n);
    used += n;
    if (used >= BLOCK) flush(BLOCK);
  }
  void flush(std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = write(fd, buf.data() + done, n - done);
      if (w <= 0) {
        std::perror("bench_mkimage: write");
        std::exit(1);
      }
      done += static_cast<std::size_t>(w);
    }
    std::memmove(buf.data(), buf.data() + n, used - n);
    used -= n;
  }
};

// The stored code of a physical value for 16- and 32-bit data, within the type's defined codes.
int64_t integer_code(double v, const Scaling& s) {
  return static_cast<int64_t>(
      std::clamp(std::nearbyint((v - s.bzero) / s.bscale), s.lowest, s.highest));
}

void put_value(Writer& w, int bitpix, double v, bool undefined, const Scaling& s) {
  switch (bitpix) {
    case 8: {
      const auto c =
          static_cast<uint8_t>(std::clamp(std::nearbyint((v - s.bzero) / s.bscale), 0.0, 255.0));
      w.put(&c, 1);
      break;
    }
    case 16: {
      const int64_t c = undefined ? s.blank : integer_code(v, s);
      const uint16_t b = __builtin_bswap16(static_cast<uint16_t>(c));
      w.put(&b, 2);
      break;
    }
    case 32: {
      const int64_t c = undefined ? s.blank : integer_code(v, s);
      const uint32_t b = __builtin_bswap32(static_cast<uint32_t>(c));
      w.put(&b, 4);
      break;
    }
    case -32: {
      const float f = undefined ? NAN : static_cast<float>(v);
      uint32_t b;
      std::memcpy(&b, &f, 4);
      b = __builtin_bswap32(b);
      w.put(&b, 4);
      break;
    }
    default: {
      const double d = undefined ? NAN : v;
      uint64_t b;
      std::memcpy(&b, &d, 8);
      b = __builtin_bswap64(b);
      w.put(&b, 8);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_mkimage BITPIX NAXIS1 NAXIS2 OUTPUT\n");
    return 2;
  }
  const int bitpix = std::atoi(argv[1]);
  const int64_t nx = std::atoll(argv[2]);
  const int64_t ny = std::atoll(argv[3]);
  if ((bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != -32 && bitpix != -64) || nx < 1 ||
      ny < 1) {
    std::fprintf(stderr, "bench_mkimage: BITPIX 8, 16, 32, -32 or -64 and positive sizes\n");
    return 2;
  }
  const int fd = open(argv[4], O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench_mkimage: %s: %s\n", argv[4], std::strerror(errno));
    return 1;
  }
  const Scaling s = scaling_for(bitpix);
  Writer w{fd, std::vector<unsigned char>(BLOCK + 4096), 0};
  const std::string h = header(bitpix, nx, ny, s);
  w.put(h.data(), h.size());

  // Stars, sorted by row; one in about 20000 pixels, peaks spread over four decades.
  Random r{static_cast<uint64_t>(nx * 1000003 + ny)};
  std::vector<Star> stars(static_cast<std::size_t>(std::max<int64_t>(1, nx * ny / 20000)));
  for (Star& st : stars) {
    st.x = static_cast<int64_t>(r.uniform() * static_cast<double>(nx));
    st.y = static_cast<int64_t>(r.uniform() * static_cast<double>(ny));
    st.peak = 50.0 * std::pow(10.0, 3.0 * r.uniform());
  }
  std::sort(stars.begin(), stars.end(), [](const Star& a, const Star& b) { return a.y < b.y; });
  std::array<double, 2 * STAR_RADIUS + 1> profile{};
  for (int d = -STAR_RADIUS; d <= STAR_RADIUS; ++d)
    profile[d + STAR_RADIUS] = std::exp(-d * d / 4.5);

  const std::array<float, 4096> normals = make_normals();
  const double sky = 1000.0, sigma = 12.0;
  std::vector<double> row(static_cast<std::size_t>(nx));
  std::size_t first_star = 0;
  for (int64_t y = 0; y < ny; ++y) {
    for (int64_t x = 0; x < nx; ++x) row[x] = sky + sigma * normals[r.next() & 4095];
    while (first_star < stars.size() && stars[first_star].y < y - STAR_RADIUS) ++first_star;
    for (std::size_t i = first_star; i < stars.size() && stars[i].y <= y + STAR_RADIUS; ++i) {
      const Star& st = stars[i];
      const double fy = profile[y - st.y + STAR_RADIUS];
      for (int64_t x = std::max<int64_t>(0, st.x - STAR_RADIUS);
           x <= std::min(nx - 1, st.x + STAR_RADIUS); ++x)
        row[x] += st.peak * fy * profile[x - st.x + STAR_RADIUS];
    }
    for (int64_t x = 0; x < nx; ++x) {
      const bool undefined = (bitpix != 8) && (r.next() % 100000 == 0);
      put_value(w, bitpix, row[x], undefined, s);
    }
  }
  const std::size_t data_bytes = w.used % RECORD;
  if (data_bytes != 0) {
    std::memset(w.buf.data() + w.used, 0, RECORD - data_bytes);
    w.used += RECORD - data_bytes;
  }
  w.flush(w.used);
  if (close(fd) != 0) {
    std::perror("bench_mkimage: close");
    return 1;
  }
  return 0;
}
