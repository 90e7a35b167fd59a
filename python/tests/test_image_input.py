"""What histseg.analyse accepts: any memory layout of a 170 x 170 uint8 or int32
array, read through its strides; everything else is refused with an error that says
what was expected."""

import numpy as np
import pytest

import histseg
import images


def _views():
    """(name, make(image) -> a view of the same 170 x 170 values)."""
    def fortran(a):
        return np.asfortranarray(a)

    def padded_rows(a):
        # The most ordinary crop: rows of the view are 200 elements apart.
        big = np.full((170, 200), 7, dtype=a.dtype)
        big[:, :170] = a
        return big[:, :170]

    def padded_rows_and_columns(a):
        big = np.full((190, 230), 9, dtype=a.dtype)
        big[13:183, 31:201] = a
        return big[13:183, 31:201]

    def every_other(a):
        big = np.zeros((340, 340), dtype=a.dtype)
        big[::2, ::2] = a
        return big[::2, ::2]

    def reversed_twice(a):
        flipped = np.ascontiguousarray(a[::-1, ::-1])
        return flipped[::-1, ::-1]

    def transposed(a):
        return np.ascontiguousarray(a.T).T

    def channel_of_rgb(a):
        rgb = np.stack([a ^ 0x55, a, a ^ 0xAA], axis=-1)
        return rgb[:, :, 1]

    def unaligned_int32(a):
        raw = np.zeros(a.size * 4 + 1, dtype=np.uint8)
        view = raw[1:].view(np.int32).reshape(a.shape)
        view[...] = a
        return view

    def column_broadcast(a):
        return np.broadcast_to(a[:, :1], a.shape)

    def readonly(a):
        b = a.copy()
        b.flags.writeable = False
        return b

    def padded_int32(a):
        big = np.full((170, 171), -3, dtype=np.int32)
        big[:, :170] = a
        return big[:, :170]

    return [padded_rows, padded_rows_and_columns, fortran, every_other, reversed_twice, transposed,
            channel_of_rgb, unaligned_int32, padded_int32, column_broadcast, readonly]


@pytest.mark.parametrize("make", _views(), ids=lambda f: f.__name__)
def test_any_layout_is_read_through_its_strides(make, runs):
    view = make(images.sample_array())
    assert not (view.flags.c_contiguous and view.flags.aligned and view.flags.writeable)
    values = np.ascontiguousarray(view)
    run = runs("view_" + make.__name__, images.text_of(values))
    result = histseg.analyse(view)
    np.testing.assert_array_equal(result.image, values)
    np.testing.assert_array_equal(result.raw, run.raw)
    np.testing.assert_array_equal(result.levelled, run.levelled)


def test_the_array_is_not_modified_and_may_change_afterwards():
    image = images.two_peaks()
    before = image.copy()
    result = histseg.analyse(image)
    np.testing.assert_array_equal(image, before)
    image[:] = 0
    np.testing.assert_array_equal(result.image, before)


def test_int32_values_outside_0_255_are_left_out_as_by_the_reader():
    image = images.out_of_range()
    result = histseg.analyse(image)
    inside = (image >= 0) & (image <= 255)
    np.testing.assert_array_equal(result.raw, np.bincount(image[inside], minlength=256))
    assert (result.levelled[~inside] == 0).all()
    assert result.read.out_of_range == (~inside).sum() == 400
    assert result.messages == ["image: 400 values outside 0..255 are left out of the histogram and the levelling"]


def _list_image():
    return images.sample_array().tolist()


BAD_INPUTS = [
    # (name, value, exception, words the message must contain)
    ("none", None, TypeError, ["numpy.ndarray", "NoneType"]),
    ("string", "blood_cells.txt", TypeError, ["numpy.ndarray", "str"]),
    ("memoryview", memoryview(bytes(170 * 170)), ValueError, ["2-D", "(28900,)"]),
    ("bool", np.zeros((170, 170), dtype=bool), TypeError, ["bool", "a mask, not an image"]),
    ("complex", np.zeros((170, 170), dtype=complex), TypeError, ["uint8", "complex128"]),
    ("big-endian int32", np.zeros((170, 170), dtype=">i4"), TypeError, [">i4", "native byte order", "without loss"]),
    ("masked", np.ma.MaskedArray(np.zeros((170, 170), np.uint8)), TypeError, ["masked array", "numpy.ma.filled"]),
    ("object", np.zeros((170, 170), dtype=object), TypeError, ["uint8", "object"]),
    ("3-D rgb", np.zeros((170, 170, 3), dtype=np.uint8), ValueError, ["2-D", "(170, 170, 3)"]),
    ("1-D", np.zeros(170 * 170, dtype=np.uint8), ValueError, ["2-D", "(28900,)"]),
    ("0-D", np.array(3, dtype=np.uint8), ValueError, ["2-D", "()"]),
    ("0-size", np.zeros((0, 0), dtype=np.uint8), ValueError, ["no pixel"]),
    ("0 rows", np.zeros((0, 170), dtype=np.uint8), ValueError, ["no pixel"]),
    ("NaN", np.full((171, 170), np.nan), ValueError, ["NaN"]),
    ("float past 1", np.full((170, 170), 2.0), ValueError, ["[0, 1]", "rescale"]),
    ("levels out of range only", np.full((170, 171), 300, dtype=np.int64), ValueError,
     ["no value in 0..255"]),
]


@pytest.mark.parametrize("value, error, words", [b[1:] for b in BAD_INPUTS], ids=[b[0] for b in BAD_INPUTS])
def test_bad_images_are_refused_with_what_was_expected(value, error, words):
    with pytest.raises(error) as raised:
        histseg.analyse(value)
    message = str(raised.value)
    assert message.startswith("histseg.analyse: ")
    for word in words:
        assert word in message
    # No conversion that loses values silently is suggested.
    assert "clip" not in message


def test_calls_without_the_image_or_with_extra_arguments_are_type_errors():
    with pytest.raises(TypeError):
        histseg.analyse()
    with pytest.raises(TypeError):
        histseg.analyse(images.constant(), images.constant())
    assert histseg.analyse(image=images.constant()).completed


def test_the_masked_pixels_can_be_left_out_as_the_refusal_says():
    # What the message of a masked array suggests: int32 with -1 where masked leaves
    # those pixels out of the histogram and gives them level 0.
    image = images.two_peaks()
    mask = np.zeros(image.shape, dtype=bool)
    mask[:40] = True
    filled = np.ma.filled(np.ma.MaskedArray(image, mask=mask).astype(np.int32), -1)
    result = histseg.analyse(filled)
    np.testing.assert_array_equal(result.raw, np.bincount(image[~mask], minlength=256))
    assert (result.levelled[mask] == 0).all() and result.read.out_of_range == mask.sum()


@pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
def test_a_loaded_image_is_analysed_by_its_grid(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    Image.fromarray(np.kron(images.two_peaks(), np.ones((2, 2), dtype=np.uint8))).save(tmp_path / "a.png")
    loaded = histseg.load(tmp_path / "a.png", histogram="grid")
    assert histseg.analyse(loaded) == histseg.analyse(loaded.image)
    assert histseg.analyse_many([loaded, loaded.image]) == [histseg.analyse(loaded.image)] * 2
    with pytest.raises(TypeError, match="pass its gray"):
        histseg.apply_levels(loaded, histseg.analyse(loaded))
