// make_starfield [output.fits]: writes the sample image examples/starfield.fits, a synthetic star
// field of 256 x 200 pixels in BITPIX -32 with celestial axes. The sky carries a faint gradient and
// noise; some seventy stars with Gaussian profiles and one elongated galaxy lie on it; a short
// run of NaN pixels and one pixel whose bits are all set are undefined. The generator is
// deterministic (a fixed seed and its own random numbers), so the file it writes is always the
// same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int NX = 256;
constexpr int NY = 200;
constexpr int RECORD = 2880;
constexpr int CARD = 80;

// splitmix64: small, fast and the same on every machine.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // A standard normal deviate from twelve uniforms (no library functions, so no libm variance).
  double normal() {
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += uniform();
    return sum - 6.0;
  }
};

// One 80-column card: keyword in 1-8, "= " in 9-10, the value right-justified to column 30 (or a
// quoted text from column 11), " / " and the comment.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}
std::string value_card(const char* keyword, const std::string& value, const char* comment) {
  std::string c = padded(keyword, 8);
  c.append("= ").append(20 - value.size(), ' ').append(value).append(" / ").append(comment);
  return padded(c, CARD);
}
std::string text_card(const char* keyword, const char* text, const char* comment) {
  std::string quoted(1, '\'');
  quoted.append(padded(text, std::max<std::size_t>(8, std::strlen(text)))).push_back('\'');
  std::string c = padded(keyword, 8);
  c.append("= ").append(padded(quoted, 20)).append(" / ").append(comment);
  return padded(c, CARD);
}
std::string plain_card(const char* text) { return padded(text, CARD); }

std::string header() {
  const std::vector<std::string> cards = {
      value_card("SIMPLE", "T", "conforms to the FITS standard"),
      value_card("BITPIX", "-32", "IEEE single precision pixels"),
      value_card("NAXIS", "2", "two axes"),
      value_card("NAXIS1", std::to_string(NX), "pixels per row"),
      value_card("NAXIS2", std::to_string(NY), "rows"),
      text_card("CTYPE1", "RA---TAN", "gnomonic projection, right ascension"),
      value_card("CRVAL1", "49.9562500", "[deg] right ascension at the reference pixel"),
      value_card("CDELT1", "-2.7777778E-04", "[deg] one arcsecond per pixel"),
      value_card("CRPIX1", "128.5", "reference pixel on axis 1"),
      text_card("CTYPE2", "DEC--TAN", "gnomonic projection, declination"),
      value_card("CRVAL2", "-15.6305556", "[deg] declination at the reference pixel"),
      value_card("CDELT2", "2.7777778E-04", "[deg] one arcsecond per pixel"),
      value_card("CRPIX2", "100.5", "reference pixel on axis 2"),
      value_card("EQUINOX", "2000.0", "equinox of the coordinates"),
      text_card("OBJECT", "NGC 1234 field", "name of the field"),
      text_card("BUNIT", "ADU", "units of the pixel values"),
      text_card("ORIGIN", "ZORSIM", "made by make_starfield"),
      text_card("DATE", "15/03/94", "date the file was written (DD/MM/YY)"),
      plain_card("COMMENT   Synthetic star field: sky, noise, Gaussian stars and one galaxy."),
      plain_card("COMMENT   Not an observation. A few pixels are undefined (NaN)."),
      plain_card("END"),
  };
  std::string h;
  for (const std::string& c : cards) h += c;
  h.resize((h.size() + RECORD - 1) / RECORD * RECORD, ' ');
  return h;
}

// Adds an elliptical Gaussian of the given peak, centred at (x0, y0), with the widths sx and sy
// along axes turned by angle (radians), out to five widths.
void add_gaussian(std::vector<double>& image, double x0, double y0, double peak, double sx,
                  double sy, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double reach = 5.0 * std::fmax(sx, sy);
  const int xlo = std::max(0, static_cast<int>(x0 - reach));
  const int xhi = std::min(NX - 1, static_cast<int>(x0 + reach) + 1);
  const int ylo = std::max(0, static_cast<int>(y0 - reach));
  const int yhi = std::min(NY - 1, static_cast<int>(y0 + reach) + 1);
  for (int y = ylo; y <= yhi; ++y) {
    for (int x = xlo; x <= xhi; ++x) {
      const double dx = x - x0, dy = y - y0;
      const double u = (c * dx + s * dy) / sx, v = (-s * dx + c * dy) / sy;
      image[static_cast<std::size_t>(y) * NX + static_cast<std::size_t>(x)] +=
          peak * std::exp(-0.5 * (u * u + v * v));
    }
  }
}

std::vector<double> sky() {
  Random random{20240315};
  std::vector<double> image(static_cast<std::size_t>(NX) * NY);
  for (int y = 0; y < NY; ++y) {
    for (int x = 0; x < NX; ++x) {
      image[static_cast<std::size_t>(y) * NX + static_cast<std::size_t>(x)] =
          1000.0 + 0.15 * x + 0.08 * y + 12.0 * random.normal();
    }
  }
  add_gaussian(image, 141.3, 92.7, 2600.0, 14.0, 5.5, 0.6);  // the galaxy
  for (int star = 0; star < 70; ++star) {
    const double x0 = random.uniform() * NX, y0 = random.uniform() * NY;
    const double peak = std::fmin(45000.0, 150.0 * std::pow(1.0 - random.uniform(), -1.4));
    const double width = 1.1 + 0.1 * random.normal();
    add_gaussian(image, x0, y0, peak, width, width, 0.0);
  }
  return image;
}

void put_bits(std::string& out, uint32_t bits) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}

std::string data(const std::vector<double>& image) {
  std::string out;
  for (int y = 0; y < NY; ++y) {
    for (int x = 0; x < NX; ++x) {
      const float v =
          static_cast<float>(image[static_cast<std::size_t>(y) * NX + static_cast<std::size_t>(x)]);
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      if (y == 57 && x >= 30 && x < 35) bits = 0x7FC00000u;  // a short run of NaN pixels
      if (y == 160 && x == 201) bits = 0xFFFFFFFFu;          // all bits set
      put_bits(out, bits);
    }
  }
  out.resize((out.size() + RECORD - 1) / RECORD * RECORD, '\0');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "starfield.fits";
  const std::string bytes = header() + data(sky());
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) {
    std::perror(name);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::perror(name);
    return 1;
  }
  return 0;
}
