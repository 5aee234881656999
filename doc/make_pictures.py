#!/usr/bin/python3
"""The README's pictures of what the program does to the sample image and to a sky with cosmic rays.

    doc/make_pictures.py ZORCVT [OUTPUT_DIR]

Converts examples/starfield.fits with the given program into a temporary folder, reads the input
and the output with astropy (the output's codes times BSCALE plus BZERO, the blank code as NaN) and
writes into OUTPUT_DIR (default: doc/):

starfield-before-after.png  the input and the output side by side, with one display scale
starfield-error.png         the histogram of the read-back error, output minus input, of every
                            defined pixel, in units of the output's BSCALE
cosmic-rays-clip.png        a sky patch (mean 1000, sigma 30.3) with cosmic rays up to 1e7,
                            converted without options and with --clip 0.1: both outputs read back
                            with one display scale, and the number of codes the sky takes in each

Needs Debian's /usr/bin/python3 with python3-astropy, python3-numpy and python3-matplotlib.
"""

import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.visualization import ImageNormalize, AsinhStretch, PercentileInterval  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "examples", "starfield.fits")
METADATA = {"Software": None}  # no version stamp: the same inputs give the same file


def convert(zorcvt, folder):
    output = os.path.join(folder, "starfield16.fits")
    subprocess.run([zorcvt, SAMPLE, output], stdout=subprocess.DEVNULL, check=True)
    return output


def sky_with_cosmic_rays(folder):
    """A 256 x 256 -32 sky of Gaussian noise with 60 cosmic rays; the same every time."""
    rng = np.random.default_rng(20270104)
    sky = rng.normal(1000.0, 30.3, (256, 256)).astype(np.float32)
    for y, x, peak in zip(rng.integers(0, 256, 60), rng.integers(0, 256, 60),
                          10.0 ** rng.uniform(4, 7, 60)):
        sky[y, x] = peak
    sky[128, 128] = 1e7
    path = os.path.join(folder, "sky.fits")
    fits.PrimaryHDU(sky).writeto(path)
    return path, sky


def read_back(path):
    with fits.open(path, do_not_scale_image_data=True) as hdus:
        header, codes = hdus[0].header, hdus[0].data.astype(np.int64)
    return codes, codes * header["BSCALE"] + header["BZERO"]


def clip_picture(zorcvt, folder, out_dir):
    path, sky = sky_with_cosmic_rays(folder)
    plain, clipped = os.path.join(folder, "plain16.fits"), os.path.join(folder, "clip16.fits")
    subprocess.run([zorcvt, path, plain], stdout=subprocess.DEVNULL, check=True)
    subprocess.run([zorcvt, "--clip", "0.1", path, clipped], stdout=subprocess.DEVNULL, check=True)
    background = sky < 2000  # the sky without the cosmic rays
    norm = ImageNormalize(vmin=900, vmax=1100)
    fig, axes = plt.subplots(1, 2, figsize=(7.2, 3.2), dpi=80, constrained_layout=True)
    for ax, output, title in ((axes[0], plain, "without options"),
                              (axes[1], clipped, "--clip 0.1")):
        codes, after = read_back(output)
        shown = ax.imshow(after, origin="lower", cmap="gray", norm=norm, interpolation="nearest")
        ax.set_title(f"{title}: the sky in {np.unique(codes[background]).size} codes",
                     fontsize=10)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.colorbar(shown, ax=axes, shrink=0.9, label="ADU, read back")
    fig.savefig(os.path.join(out_dir, "cosmic-rays-clip.png"), metadata=METADATA)
    plt.close(fig)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    zorcvt = sys.argv[1]
    out_dir = sys.argv[2] if len(sys.argv) == 3 else HERE
    with tempfile.TemporaryDirectory(prefix="zorcvt-pictures.") as folder:
        clip_picture(zorcvt, folder, out_dir)
        output = convert(zorcvt, folder)
        before = fits.getdata(SAMPLE).astype(np.float64)
        with fits.open(output, do_not_scale_image_data=True) as hdus:
            header, codes = hdus[0].header, hdus[0].data.astype(np.float64)
    bscale = header["BSCALE"]
    after = np.where(codes == header["BLANK"], np.nan, codes * bscale + header["BZERO"])

    # One display scale for both: an asinh stretch over the middle 99.3 % of the input's values.
    norm = ImageNormalize(before[np.isfinite(before)], interval=PercentileInterval(99.3),
                          stretch=AsinhStretch(0.05))
    fig, axes = plt.subplots(1, 2, figsize=(7.2, 3.0), dpi=80, constrained_layout=True)
    for ax, image, title in ((axes[0], before, "input: BITPIX -32"),
                             (axes[1], after, "output: BITPIX 16, read back")):
        shown = ax.imshow(image, origin="lower", cmap="gray", norm=norm, interpolation="nearest")
        ax.set_title(title, fontsize=10)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.colorbar(shown, ax=axes, shrink=0.9, label="ADU")
    fig.savefig(os.path.join(out_dir, "starfield-before-after.png"), metadata=METADATA)
    plt.close(fig)

    defined = np.isfinite(before)
    error = (after[defined] - before[defined]) / bscale
    fig, ax = plt.subplots(figsize=(7.2, 2.6), dpi=80, constrained_layout=True)
    ax.hist(error, bins=100, color="0.3")
    ax.set_xlabel("read-back error (output - input) / BSCALE")
    ax.set_ylabel("pixels")
    ax.set_title(f"{defined.sum()} defined pixels, BSCALE {bscale:.7g}: error from "
                 f"{error.min():.3f} to {error.max():.3f}", fontsize=10)
    fig.savefig(os.path.join(out_dir, "starfield-error.png"), metadata=METADATA)
    plt.close(fig)


if __name__ == "__main__":
    main()
