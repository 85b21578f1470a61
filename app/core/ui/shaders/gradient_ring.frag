#version 440
// A linear gradient from `startPoint` along `direction` (both in the item's
// unit square, scaled by `scale`) read from a vertical gradient strip, shown
// through the alpha of `maskSource`.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 startPoint;
    vec2 direction;
    float scale;
};
layout(binding = 1) uniform sampler2D source;
layout(binding = 2) uniform sampler2D maskSource;

void main()
{
    float t = dot(qt_TexCoord0 - startPoint, direction) * scale;
    fragColor = texture(source, vec2(0.5, t)) * texture(maskSource, qt_TexCoord0).a * qt_Opacity;
}
