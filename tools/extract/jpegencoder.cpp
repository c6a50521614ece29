/*
 * Compresses an RGB image to JPEG in memory and returns the bytes, or an empty vector on failure.
 * encodeJpeg checks the size and owns the output buffer, while encode drives libjpeg, whose errors
 * come back as a jump and end as a false result.
 */
#include "jpegencoder.h"

#include "pagerenderer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace extract {

namespace {

struct ErrorManager
{
    // Must stay the first member: libjpeg hands back a pointer to this part, and onError casts it
    // to the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info)
{
    // libjpeg expects its error handler not to return, and the default one ends the process.
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void silent(j_common_ptr, int) { }
void silentOutput(j_common_ptr) { }

// Kept free of C++ objects with destructors: a libjpeg error jumps back over this frame.
bool encode(const RgbImage &image, unsigned char **buffer, unsigned long *size)
{
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = silent;
    errors.base.output_message = silentOutput;
    // setjmp gives 0 on the direct call and 1 when onError jumps back here.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::vector<std::uint8_t> encodeJpeg(const RgbImage &image)
{
    // Checked before encode casts the sizes to an unsigned type, where a negative one would become
    // huge.
    if (image.width < 1 || image.height < 1 || image.width > 65500 || image.height > 65500)
        return {};
    // Null and 0 make jpeg_mem_dest allocate the output itself, with malloc, hence free and not
    // delete below.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encode(image, &buffer, &size);
    std::vector<std::uint8_t> bytes;
    if (ok && buffer)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace extract
