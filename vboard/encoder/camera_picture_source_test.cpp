#include "vboard/encoder/camera_picture_source.h"

#include <gtest/gtest.h>

#include "vboard/encoder/testing/camera_reference.h"

namespace vboard {
namespace {

TEST(CameraPictureSource, PicturesAreDeterministicPerCameraAndMove)
{
    const CameraPictureSource a(1, 176, 144), a2(1, 176, 144), b(2, 176, 144);
    EXPECT_EQ(a.picture(5).y, a2.picture(5).y);
    EXPECT_EQ(a.picture(5).u, a2.picture(5).u);
    EXPECT_NE(a.picture(5).y, b.picture(5).y);
    EXPECT_NE(a.picture(5).y, a.picture(6).y);
    const Picture p = a.picture(0);
    EXPECT_EQ(p.u.size(), size_t(88 * 72));
}

// Sample for sample the formula's picture, over the sizes the board uses (windows of every
// layout, encoder regions, the smallest picture), cameras whose box and ball start at the edges
// or past them, and frames where the box and the ball bounce.
TEST(CameraPictureSource, EveryPictureIsTheFormulasPicture)
{
    const struct
    {
        int width, height;
    } sizes[] = {{720, 576}, {368, 288}, {192, 120}, {176, 144}, {16, 16}, {8, 2}};
    for (const auto& s : sizes)
        for (int camera : {0, 1, 5, 15, 16, -3})
            for (uint32_t frame : {0u, 1u, 7u, 250u, 100003u}) {
                SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " camera " +
                             std::to_string(camera) + " frame " + std::to_string(frame));
                const Picture ours = CameraPictureSource(camera, s.width, s.height).picture(frame);
                const Picture formula = camera_reference::picture(camera, s.width, s.height, frame);
                ASSERT_EQ(ours.y, formula.y);
                ASSERT_EQ(ours.u, formula.u);
                ASSERT_EQ(ours.v, formula.v);
            }
}

} // namespace
} // namespace vboard
