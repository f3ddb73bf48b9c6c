/*
 * Records a virtual camera's encoded, watermarked pictures into a store file, then reads them
 * back, decodes them in software and measures how close they are and whether the watermark holds.
 * record configures the encoder, the file and the channel table, and writes one packet per
 * picture. record_and_play reopens the file, reads channel 0's packets in index order, strips each
 * packet's header, and feeds the payload to the decoder. Each decoded picture is paired with the
 * camera picture whose index equals the count decoded so far, so the comparison relies on pictures
 * coming out in recording order. The same key reaches both the encoder's watermark and the
 * decoder's check.
 */
#include "tests/demo/recording_round_trip.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "framix/FRAMIX.h"
#include "sdk/packet/packet_header.h"
#include "strevo/STREVO.h"
#include "tests/support/psnr.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace demo {
namespace {

using qmb::test::psnr;
using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;
using vboard::Picture;

// Both sizes are multiples of 16, so the channel records 352 / 16 = 22 by 288 / 16 = 18
// macroblocks.
constexpr int kWidth = 352, kHeight = 288, kCamera = 0;
constexpr uint8_t kVideoStreamType = 0x84; // MPEG-4 part 2
// These 16 bytes are copied into the encoder settings and also handed to FRAMIX_SetWatermark, so a
// picture whose watermark disagrees with them shows up in watermark_mismatches.
const uint8_t kKey[16] = {0x51, 0x4D, 0x42, 0x20, 0x64, 0x65, 0x6D, 0x6F,
                          0x20, 0x6B, 0x65, 0x79, 0x00, 0x01, 0x02, 0x03};

// Writes the encoded pictures of camera 0 on channel 0, one packet each, a second apart in 25ths.
std::string record(const std::string& path, int pictures, int& recorded)
{
    EncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.watermark = true;
    for (int i = 0; i < 16; ++i)
        settings.watermark_key[i] = kKey[i];
    Mpeg4Encoder encoder(settings);
    const CameraPictureSource camera(kCamera, kWidth, kHeight);

    FileInfo file{};
    file.bytes[0] = 0;
    file.name = "demo";
    // The vector's size matches the 32 passed to STREVO_OpenWrite. Only entry 0 is filled in; the
    // other entries keep their value-initialized state.
    std::vector<ChannelInfo> channels(32);
    channels[0].streamType = kVideoStreamType;
    channels[0].streamId = 0xE0;
    channels[0].width16 = kWidth / 16;
    channels[0].height16 = kHeight / 16;
    channels[0].name = "camera 0";

    STREVO_HANDLE store = STREVO_Init();
    if (!store)
        return "STREVO_Init failed";
    // Once the handle exists, every return path below calls STREVO_Cleanup.
    int status = STREVO_OpenWrite(store, path.c_str(), &file, 32, channels.data());
    if (status != 0) {
        STREVO_Cleanup(store);
        return "STREVO_OpenWrite: " + std::to_string(status);
    }
    for (int n = 0; n < pictures; ++n) {
        // Picture n of the camera is regenerated by the same index during playback, which is what
        // the PSNR comparison depends on.
        const std::vector<uint8_t> frame = encoder.encode(camera.picture(uint32_t(n)));
        PacketRecord r{};
        r.channel = 0;
        // Every intra_period-th picture gets kind 1 and restarts the sequence at 0. With an intra
        // period of 12, picture 24 is kind 1 with sequence 0, and picture 25 is kind 2 with
        // sequence 1.
        r.kind = n % settings.intra_period == 0 ? 1 : 2;
        r.sequence = uint16_t(n % settings.intra_period);
        r.year = 2026;
        r.month = 12;
        r.day = 13;
        r.hour = 12;
        // Picture 60 gets second 2 and millisecond 0, and picture 62 gets second 2 and millisecond
        // 80.
        r.second = uint32_t(n / 25);
        r.millisecond = uint32_t(n % 25) * 40;
        r.payload = frame.data();
        r.payloadLength = uint32_t(frame.size());
        status = STREVO_WriteEx(store, &r);
        // A failed write stops the loop but still falls through to close. recorded counts only the
        // writes that succeeded.
        if (status != 0)
            break;
        ++recorded;
    }
    const int closed = STREVO_Close(store);
    STREVO_Cleanup(store);
    // A write error is reported ahead of a close error, and the store has already been closed and
    // cleaned up either way.
    if (status != 0)
        return "STREVO_WriteEx: " + std::to_string(status);
    if (closed != 0)
        return "STREVO_Close: " + std::to_string(closed);
    return {};
}

} // namespace

RoundTripResult record_and_play(const std::string& data_path, int pictures)
{
    RoundTripResult result;
    // pictures_recorded is filled through the reference even when recording fails partway.
    result.error = record(data_path, pictures, result.pictures_recorded);
    if (!result.error.empty())
        return result;
    std::error_code ec;
    // The error_code overload never throws. On failure file_size returns the largest uintmax_t,
    // which this cast turns into -1.
    result.data_bytes = long(std::filesystem::file_size(data_path, ec));

    STREVO_HANDLE store = STREVO_Init();
    // Short-circuiting means STREVO_Open is attempted only when STREVO_Init produced a handle.
    if (!store || STREVO_Open(store, data_path.c_str()) != 0) {
        STREVO_Cleanup(store);
        result.error = "STREVO_Open failed";
        return result;
    }
    FRAMIX_HANDLE decoder = FRAMIX_Open();
    FRAMIX_SetWatermark(decoder, 1, 0, kKey);
    // FRAMIX_Init signals success with 1, unlike the STREVO calls, which use 0.
    if (FRAMIX_Init(decoder, FRAMIX_CODEC_MPEG4, kWidth, kHeight) != 1) {
        result.error = "FRAMIX_Init failed";
        FRAMIX_Close(decoder);
        STREVO_Cleanup(store);
        return result;
    }
    const CameraPictureSource camera(kCamera, kWidth, kHeight);
    // 352 × 288 = 101376 luma bytes. An I420 image adds two quarter-size chroma planes, so the
    // buffer is 152064 bytes.
    const size_t luma = size_t(kWidth) * kHeight;
    std::vector<uint8_t> image(luma * 3 / 2);
    std::vector<uint8_t> packet(1 << 20);
    double psnr_sum = 0;
    // A picture counts only when the decoder reports one and FRAMIX_GetImage returns 0. Only the
    // first luma bytes of the I420 image, the Y plane, are compared.
    auto take_picture = [&](int got) {
        if (!got || FRAMIX_GetImage(decoder, image.data(), kWidth, FRAMIX_IMAGE_I420, kWidth, kHeight) != 0)
            return;
        const Picture source = camera.picture(uint32_t(result.pictures_decoded));
        psnr_sum += psnr(image.data(), source.y.data(), luma);
        ++result.pictures_decoded;
    };
    const unsigned count = STREVO_Count(store, 0);
    for (unsigned i = 0; i < count; ++i) {
        PacketRecord r{};
        r.channel = 0;
        r.index = i;
        r.buffer = packet.data();
        // r.length goes in as the 1 MiB capacity, and after the read it is used as the size of the
        // packet.
        r.length = uint32_t(packet.size());
        if (STREVO_Read(store, &r) != 0)
            break;
        ++result.packets_read;
        // The payload follows the header and the extension groups that its byte 20 announces.
        const size_t start = qmb::packet::kHeaderSize + 4 * qmb::packet::extension_groups_of(packet.data());
        int got = 0;
        // A packet that fails to decode is still counted in packets_read, but both its picture and
        // its watermark check are skipped.
        if (FRAMIX_Decompress(decoder, &got, packet.data() + start, int(r.length - start)) < 0)
            continue;
        take_picture(got);
        int vop = 0, position = 0;
        if (FRAMIX_CheckWatermark(decoder, &vop, &position) == FRAMIX_ERR_WATERMARK_MISMATCH)
            ++result.watermark_mismatches;
    }
    int got = 0;
    // A null, zero-length call drains whatever picture the decoder still holds after the last
    // packet.
    if (FRAMIX_Decompress(decoder, &got, nullptr, 0) >= 0)
        take_picture(got);
    FRAMIX_Close(decoder);
    STREVO_Cleanup(store);
    // With no decoded pictures, mean_psnr_y stays 0 instead of dividing by zero.
    if (result.pictures_decoded)
        result.mean_psnr_y = psnr_sum / result.pictures_decoded;
    return result;
}

} // namespace demo
