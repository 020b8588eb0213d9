// Draws the editor page's pictures: the logo, the OVER light off and on, the
// two button-group backgrounds, the glow behind a selected button, the bypass
// button off and on in each of two styles, and the noise and steel textures.
// Everything is made of shapes and gradients (no text, so no font is needed)
// from fixed random seeds: the same build always makes the same files.
//
//   vantide_pagepics <output folder>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Rectangle;

// Opaque, as the leading ff is the alpha. The glows take it through withAlpha, so their colour
// stays the same while only the opacity falls.
const Colour accent(0xffeb1904);

// The last argument clears the pixels: transparent with alpha, black without. The two textures are
// made without alpha because they are stored as JPEG, which has none.
Image canvas(int w, int h, bool alpha = true) { return Image(alpha ? Image::ARGB : Image::RGB, w, h, true); }

// Sizes are fixed in pixels and only the vertical centre follows the picture. The last bar ends at
// 84 + 11 x 24 + 12 = 360, inside the 391 that main asks for, so a narrower picture would cut bars
// off.
void logo(Graphics& g, int w, int h)
{
    // A ring with a dot beside three bars of falling height: a mark, no text.
    const float cy = h * 0.5f;
    g.setColour(Colour(0xd0ffffff));
    g.drawEllipse(6.0f, cy - 28.0f, 56.0f, 56.0f, 6.0f);
    g.setColour(accent);
    g.fillEllipse(26.0f, cy - 8.0f, 16.0f, 16.0f);
    g.setColour(Colour(0xb0ffffff));
    float x = 84.0f;
    for (int i = 0; i < 12; ++i) {
        // The remainder makes the heights fall by 7 and start again: bars 0 to 5 go from 52 down
        // to 17, bars 6 to 11 from 50 down to 15.
        const float bar = 52.0f - (float)((i * 7) % 40);
        g.fillRoundedRectangle(x, cy - bar * 0.5f, 12.0f, bar, 3.0f);
        x += 24.0f;
    }
    juce::ignoreUnused(w);
}

void led(Graphics& g, int w, int h, bool on)
{
    // The margin is taken off every side. Unlit, a 150 pixel picture keeps a lamp 90 wide; lit,
    // the small margin leaves room for the halo around a smaller core.
    const auto area = Rectangle<float>(0, 0, (float)w, (float)h).reduced(on ? 8.0f : 30.0f);
    const auto c = area.getCentre();
    if (on) {
        // A radial gradient ends at the distance between its two points, here half the width, so
        // the halo has faded out where the picture ends at the sides.
        ColourGradient glow(accent.withAlpha(0.9f), c.x, c.y, accent.withAlpha(0.0f), c.x + w * 0.5f, c.y, true);
        g.setGradientFill(glow);
        g.fillEllipse(Rectangle<float>(0, 0, (float)w, (float)h));
        // The radius of 0.3 widths matches the ellipse below, which loses 0.2 of the width on each
        // side, so the full accent colour is reached just at the lamp's edge.
        ColourGradient lamp(Colour(0xffffd0c0), c.x, c.y, accent, c.x + area.getWidth() * 0.3f, c.y, true);
        g.setGradientFill(lamp);
        g.fillEllipse(area.reduced(area.getWidth() * 0.2f));
    } else {
        // A linear gradient, as the last argument is false. It starts above the centre, and
        // everything higher keeps the lighter start colour.
        ColourGradient lamp(Colour(0xff4a1410), c.x, c.y - area.getHeight() * 0.2f, Colour(0xff1a0806), c.x, c.y + area.getHeight() * 0.5f,
            false);
        g.setGradientFill(lamp);
        g.fillEllipse(area);
        g.setColour(Colour(0xff08090a));
        g.drawEllipse(area, 4.0f);
    }
}

void groupBackground(Graphics& g, int w, int h, bool sphere)
{
    const auto area = Rectangle<float>(0, 0, (float)w, (float)h);
    ColourGradient fill(Colour(0xff2a2c2e), 0, 0, Colour(0xff151618), 0, (float)h, false);
    g.setGradientFill(fill);
    g.fillRoundedRectangle(area, 18.0f);
    g.setColour(Colour(0x22ffffff));
    if (sphere) {
        // Runs up to the full width, not half of it, because rings larger than the picture still
        // cross its corners: at r = 400 the ellipse is 800 wide in a picture of 753. What falls
        // outside is clipped.
        for (int r = 40; r < w; r += 40)
            g.drawEllipse(area.getCentreX() - r, area.getCentreY() - r * 0.35f, 2.0f * r, 0.7f * r, 1.5f);
    } else {
        for (int y = 16; y < h; y += 18)
            g.drawLine(12.0f, (float)y, w - 12.0f, (float)y + 6.0f * std::sin(y * 0.05f), 1.5f);
    }
    g.setColour(Colour(0xff08090a));
    // A stroke is centred on its path, so the inset of half its 3 pixels keeps the whole border
    // inside the picture. It comes last to lie over the pattern.
    g.drawRoundedRectangle(area.reduced(1.5f), 18.0f, 3.0f);
}

void buttonGlow(Graphics& g, int w, int h)
{
    const float cx = w * 0.5f, cy = h * 0.5f;
    // The radius is half the width. In the 290 x 237 picture the glow is gone at the left and
    // right edges but still has an alpha of about 0.16 at the middle of the top and bottom.
    ColourGradient glow(accent.withAlpha(0.85f), cx, cy, accent.withAlpha(0.0f), cx + w * 0.5f, cy, true);
    g.setGradientFill(glow);
    g.fillRoundedRectangle(0, 0, (float)w, (float)h, 24.0f);
}

// A slide switch: the knob sits at the top of the slot when on, at the bottom when off. In a 145 x
// 236 picture it is about 95 high and starts at y = 20 or near 121, so the two positions do not
// overlap.
void bypass(Graphics& g, int w, int h, bool on)
{
    const auto slot = Rectangle<float>(0, 0, (float)w, (float)h).reduced(18.0f, 12.0f);
    g.setColour(Colour(0xff0c0d0e));
    g.fillRoundedRectangle(slot, 22.0f);
    const float knobHeight = slot.getHeight() * 0.45f;
    const auto knob
        = Rectangle<float>(slot.getX() + 8, on ? slot.getY() + 8 : slot.getBottom() - 8 - knobHeight, slot.getWidth() - 16, knobHeight);
    ColourGradient fill(on ? Colour(0xffff5a40) : Colour(0xff4a4c4e), 0, knob.getY(), on ? accent.darker(0.3f) : Colour(0xff262829), 0,
        knob.getBottom(), false);
    g.setGradientFill(fill);
    g.fillRoundedRectangle(knob, 16.0f);
    g.setColour(Colour(0x40ffffff));
    g.drawRoundedRectangle(slot, 22.0f, 2.0f);
}

// The bypass button of the other style: a round push button in a bezel whose
// ring lights when it is on.
void bypassDemo(Graphics& g, int w, int h, bool on)
{
    // Taken from the shorter side, so the button stays round in a tall picture: 145 x 236 gives
    // 121, with 12 pixels free on the left and right.
    const float size = std::min((float)w, (float)h) - 24.0f;
    const auto bezel = Rectangle<float>(size, size).withCentre({w * 0.5f, h * 0.5f});
    ColourGradient rim(Colour(0xff3a3c3e), 0, bezel.getY(), Colour(0xff0c0d0e), 0, bezel.getBottom(), false);
    g.setGradientFill(rim);
    g.fillEllipse(bezel);
    const auto ring = bezel.reduced(size * 0.12f);
    g.setColour(on ? accent : Colour(0xff2a1210));
    g.drawEllipse(ring, size * 0.05f);
    if (on) {
        // Painted over the bezel and the ring but before the cap, which hides its bright middle,
        // so light shows only around the cap. It fades out at the bezel's rim.
        ColourGradient glow(accent.withAlpha(0.6f), ring.getCentreX(), ring.getCentreY(), accent.withAlpha(0.0f),
            ring.getCentreX() + size * 0.5f, ring.getCentreY(), true);
        g.setGradientFill(glow);
        g.fillEllipse(bezel);
    }
    const auto cap = ring.reduced(size * 0.08f);
    ColourGradient face(on ? Colour(0xff5a5c5e) : Colour(0xff4a4c4e), 0, cap.getY(), Colour(0xff1e2021), 0, cap.getBottom(), false);
    g.setGradientFill(face);
    g.fillEllipse(cap);
    g.setColour(Colour(0x40ffffff));
    g.drawEllipse(cap, 1.5f);
}

void noise(Image& image)
{
    // Dark grain: the page blends it in colour-dodge, which only lifts what
    // lies under it a little.
    juce::Random random(1234);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            // nextInt leaves out its upper bound, so the greys run from 0 to 39. One draw serves
            // all three channels, which keeps the grain colourless.
            const auto v = (juce::uint8)random.nextInt(40);
            image.setPixelAt(x, y, Colour(v, v, v));
        }
}

void steel(Image& image)
{
    // Brushed metal: horizontal streaks over a soft vertical sheen.
    juce::Random random(4321);
    const int w = image.getWidth(), h = image.getHeight();
    std::vector<float> streak(static_cast<size_t>(h));
    // One offset from -20 to 20 for each row, drawn before any pixel. Changing the order of the
    // draws would change the picture even with the same seed.
    for (auto& s : streak)
        s = random.nextFloat() * 40.0f - 20.0f;
    for (int y = 0; y < h; ++y) {
        // One full cosine over the height: about 220 at the top and bottom, 80 in the middle.
        const float sheen = 150.0f + 70.0f * std::cos((float)y / h * juce::MathConstants<float>::twoPi);
        for (int x = 0; x < w; ++x) {
            const float v = juce::jlimit(0.0f, 255.0f, sheen + streak[(size_t)y] + random.nextFloat() * 12.0f);
            // Blue is raised by 2 % for a cool tint and needs its own limit: v can come close to
            // 252, and 252 x 1.02 is about 257, too much for 8 bits.
            image.setPixelAt(x, y, Colour((juce::uint8)v, (juce::uint8)v, (juce::uint8)(v * 1.02f > 255 ? 255 : v * 1.02f)));
        }
    }
}

// The old file goes first because FileOutputStream appends to an existing one, which would leave
// the new picture behind the old data. The name's extension picks the format: jpg is JPEG,
// anything else PNG.
bool write(const juce::File& folder, const char* name, const Image& image)
{
    const auto file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    if (file.hasFileExtension("jpg")) {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality(0.9f);
        return jpeg.writeImageToStream(image, out);
    }
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}

// Image is a counted reference to shared pixels, so the copy handed back shows what was drawn
// through `g`.
Image drawn(int w, int h, const std::function<void(Graphics&, int, int)>& draw)
{
    auto image = canvas(w, h);
    Graphics g(image);
    draw(g, w, h);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantide_pagepics <output folder>\n");
        return 2;
    }
    // getChildFile returns an absolute path as it is, so the argument may be absolute or relative
    // to the current folder.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory()) {
        std::fprintf(stderr, "vantide_pagepics: cannot create %s\n", argv[1]);
        return 1;
    }

    // The textures are set pixel by pixel on the Image itself, so they do not go through drawn(),
    // which offers a Graphics and makes a canvas with alpha.
    auto noiseImage = canvas(700, 450, false);
    noise(noiseImage);
    auto steelImage = canvas(820, 320, false);
    steel(steelImage);

    // Every picture is drawn while this table is built, before the first file is written. The
    // lambdas fix the on/off or style flag, as drawn() passes only the Graphics and the size.
    const struct {
        const char* name;
        Image image;
    } pictures[] = {
        {"logo.png", drawn(391, 71, logo)},
        {"led.png", drawn(150, 150, [](Graphics& g, int w, int h) { led(g, w, h, false); })},
        {"led_on.png", drawn(118, 117, [](Graphics& g, int w, int h) { led(g, w, h, true); })},
        {"sphere.png", drawn(753, 263, [](Graphics& g, int w, int h) { groupBackground(g, w, h, true); })},
        {"contour.png", drawn(753, 263, [](Graphics& g, int w, int h) { groupBackground(g, w, h, false); })},
        {"button_on.png", drawn(290, 237, buttonGlow)},
        {"bypass.png", drawn(145, 236, [](Graphics& g, int w, int h) { bypass(g, w, h, false); })},
        {"bypass_on.png", drawn(145, 236, [](Graphics& g, int w, int h) { bypass(g, w, h, true); })},
        {"bypass_demo.png", drawn(145, 236, [](Graphics& g, int w, int h) { bypassDemo(g, w, h, false); })},
        {"bypass_on_demo.png", drawn(145, 236, [](Graphics& g, int w, int h) { bypassDemo(g, w, h, true); })},
        {"noise.jpg", noiseImage},
        {"stainless_steel.jpg", steelImage},
    };
    // Stops at the first picture that fails; those written before it stay in the folder.
    for (const auto& p : pictures)
        if (!write(folder, p.name, p.image)) {
            std::fprintf(stderr, "vantide_pagepics: cannot write %s\n", p.name);
            return 1;
        }
    return 0;
}
