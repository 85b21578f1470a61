#version 440
// The sign-in background, worked out per pixel so that no window-sized
// picture is kept: the canvas colour, a glow around the highlight, a dot
// grid shaded by one gradient across the box, and a vignette. All colours
// come premultiplied; each layer is laid over the one below. The item may
// cover only part of the box (`origin`, `extent`); without `dots` the grid
// is spread into its mean tint, which is all a strong blur leaves of it,
// and `cornerRadius` rounds the item's corners.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 boxSize;       // logical pixels
    vec2 highlight;     // 0..1 across the box
    vec2 gridOrigin;    // the first row's y and its first dot's x
    float breathing;    // multiplies the strong and medium dot colours
    float pixel;        // one device pixel in logical pixels
    vec4 canvasColor;
    vec4 glowStrong;
    vec4 glowWeak;
    vec4 dotStrong;
    vec4 dotMedium;
    vec4 dotFaint;
    vec4 vignetteMid;
    vec4 vignetteEdge;
    vec2 origin;        // the item's top left in the box, logical pixels
    vec2 extent;        // the item's size, logical pixels
    float dots;         // 1: each dot; 0: their mean tint
    float cornerRadius; // logical pixels; 0 for square corners
};

const float gridStep = 24.0;
const float dotRadius = 1.1;

vec4 over(vec4 below, vec4 above)
{
    return above + below * (1.0 - above.a);
}

// Three stops at 0, `middle` and 1, padded beyond both ends.
vec4 ramp(vec4 a, vec4 b, vec4 c, float middle, float t)
{
    t = clamp(t, 0.0, 1.0);
    return t < middle ? mix(a, b, t / middle) : mix(b, c, (t - middle) / (1.0 - middle));
}

void main()
{
    vec2 local = qt_TexCoord0 * extent;
    vec2 p = origin + local;
    float shorter = min(boxSize.x, boxSize.y);
    vec4 colour = canvasColor;

    // The glow is a disc whose gradient fades to nothing at its rim.
    vec2 centre = highlight * boxSize;
    float r = 0.72 * shorter;
    float g = length(p - centre) / r;
    if (g < 1.0)
        colour = over(colour, ramp(glowStrong, glowWeak, vec4(0.0), 0.5, g));

    // The nearest dot: rows every step from the origin, odd rows shifted
    // by half a step.
    float row = floor((p.y - gridOrigin.y) / gridStep + 0.5);
    float shift = mod(row, 2.0) == 1.0 ? gridStep * 0.5 : 0.0;
    float dotY = gridOrigin.y + row * gridStep;
    float firstX = gridOrigin.x + shift;
    float dotX = firstX + floor((p.x - firstX) / gridStep + 0.5) * gridStep;
    float d = length(p - vec2(dotX, dotY));
    // One dot per step × step cell.
    const float meanCoverage = 3.14159265 * dotRadius * dotRadius / (gridStep * gridStep);
    float coverage = dots > 0.5 ? clamp((dotRadius - d) / pixel + 0.5, 0.0, 1.0) : meanCoverage;
    if (coverage > 0.0) {
        vec2 shadeCentre = vec2(0.31, 0.33) * boxSize;
        float s = length(p - shadeCentre) / (1.18 * shorter);
        vec4 shade = ramp(dotStrong * breathing, dotMedium * breathing, dotFaint, 0.54, s);
        colour = over(colour, shade * coverage);
    }

    float v = length(p - 0.5 * boxSize) / (1.08 * shorter);
    colour = over(colour, ramp(vec4(0.0), vignetteMid, vignetteEdge, 0.62, v));

    if (cornerRadius > 0.0) {
        vec2 half_ = 0.5 * extent;
        vec2 q = abs(local - half_) - (half_ - vec2(cornerRadius));
        float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - cornerRadius;
        colour *= clamp(0.5 - outside / pixel, 0.0, 1.0);
    }

    fragColor = colour * qt_Opacity;
}
