#version 440
// Fades the source out towards its top and bottom edges: transparent at 0,
// opaque from `fadeTop` to `fadeBottom`, transparent again at 1 (fractions of
// the height).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float fadeTop;
    float fadeBottom;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    float y = qt_TexCoord0.y;
    float top = fadeTop > 0.0 ? clamp(y / fadeTop, 0.0, 1.0) : 1.0;
    float bottom = fadeBottom < 1.0 ? clamp((1.0 - y) / (1.0 - fadeBottom), 0.0, 1.0) : 1.0;
    fragColor = texture(source, qt_TexCoord0) * (min(top, bottom) * qt_Opacity);
}
