/* bench_cfitsio INPUT OUTPUT: the conversion's job written with cfitsio, as a user of the library
   would write it. The input image is read twice, CHUNK pixels at a time, as doubles with the
   undefined pixels flagged (NaN, or the BLANK code of integer data): once for the range of the
   defined values, once for their codes. The output is a 16-bit image of the same axes whose BSCALE
   and BZERO map that range onto -32767..32767, with BLANK -32768; cfitsio's scaling of what is
   written is turned off, so that the codes go out as computed. A contender for the time, not a
   reference for the bytes: codes are rounded to the nearest, and a constant image gets BSCALE 1. */
#include <fitsio.h>
#include <math.h>
#include <stdio.h>

enum { CHUNK = 1 << 20, MAX_AXES = 9, BLANK = -32768, TOP = 32767 };

static double values[CHUNK];
static char undefined[CHUNK];
static short codes[CHUNK];

/* The pixels from FIRST (counted from 1) that the next chunk holds. */
static long chunk_at(LONGLONG first, LONGLONG pixels) {
  return pixels - first + 1 < CHUNK ? (long)(pixels - first + 1) : CHUNK;
}

static int read_chunk(fitsfile* in, LONGLONG first, long n, int* status) {
  int any = 0;
  return fits_read_imgnull(in, TDOUBLE, first, n, values, undefined, &any, status);
}

/* The least and the greatest defined finite value; LOW > HIGH when there is none. */
static int find_range(fitsfile* in, LONGLONG pixels, double* low, double* high, int* status) {
  *low = INFINITY;
  *high = -INFINITY;
  for (LONGLONG first = 1; first <= pixels; first += CHUNK) {
    const long n = chunk_at(first, pixels);
    if (read_chunk(in, first, n, status)) return *status;
    for (long i = 0; i < n; i++) {
      if (undefined[i] || !isfinite(values[i])) continue;
      if (values[i] < *low) *low = values[i];
      if (values[i] > *high) *high = values[i];
    }
  }
  return *status;
}

static short code_of(double value, double scale, double zero) {
  if (!isfinite(value)) return BLANK;
  const double code = round((value - zero) / scale);
  return (short)(code > TOP ? TOP : code < -TOP ? -TOP : code);
}

static int write_codes(fitsfile* in, fitsfile* out, LONGLONG pixels, double scale, double zero,
                       int* status) {
  short blank = BLANK;
  for (LONGLONG first = 1; first <= pixels; first += CHUNK) {
    const long n = chunk_at(first, pixels);
    if (read_chunk(in, first, n, status)) return *status;
    for (long i = 0; i < n; i++) codes[i] = undefined[i] ? BLANK : code_of(values[i], scale, zero);
    if (fits_write_imgnull(out, TSHORT, first, n, codes, &blank, status)) return *status;
  }
  return *status;
}

/* The output's header: the axes, the scaling and BLANK; then cfitsio reads the header again, so
   that it knows BLANK, and writes the codes unscaled. */
static int create_output(fitsfile* out, int naxis, LONGLONG* naxes, double scale, double zero,
                         int* status) {
  long blank = BLANK;
  fits_create_imgll(out, SHORT_IMG, naxis, naxes, status);
  fits_write_key(out, TDOUBLE, "BSCALE", &scale, "physical value = code * BSCALE + BZERO", status);
  fits_write_key(out, TDOUBLE, "BZERO", &zero, NULL, status);
  fits_write_key(out, TLONG, "BLANK", &blank, "code of an undefined pixel", status);
  fits_set_hdustruc(out, status);
  return fits_set_bscale(out, 1.0, 0.0, status);
}

static int convert(fitsfile* in, fitsfile* out, int* status) {
  int naxis = 0;
  LONGLONG naxes[MAX_AXES], pixels = 1;
  if (fits_get_img_dim(in, &naxis, status) || fits_get_img_sizell(in, MAX_AXES, naxes, status))
    return *status;
  if (naxis > MAX_AXES) return *status = BAD_NAXIS;
  for (int i = 0; i < naxis; i++) pixels *= naxes[i];
  if (naxis == 0) pixels = 0;
  double low = 0, high = 0, scale = 1, zero = 0;
  if (find_range(in, pixels, &low, &high, status)) return *status;
  if (high > low) {
    scale = (high - low) / (2.0 * TOP);
    zero = low + TOP * scale;
  } else if (high == low) {
    zero = low;
  }
  if (create_output(out, naxis, naxes, scale, zero, status)) return *status;
  return write_codes(in, out, pixels, scale, zero, status);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_cfitsio INPUT OUTPUT\n");
    return 2;
  }
  int status = 0, ignored = 0;
  fitsfile *in = NULL, *out = NULL;
  if (!fits_open_image(&in, argv[1], READONLY, &status) &&
      !fits_create_file(&out, argv[2], &status))
    convert(in, out, &status);
  /* An output left unfinished is deleted. */
  if (out && status) fits_delete_file(out, &ignored);
  if (out && !status) fits_close_file(out, &status);
  if (in) fits_close_file(in, status ? &ignored : &status);
  if (status) fits_report_error(stderr, status);
  return status != 0;
}
