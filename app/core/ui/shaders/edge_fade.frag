#version 440
// A band of the background over the transcript's edges: opaque at the list's
// top and bottom edges (0 and 1, fractions of its height), gone from
// `fadeTop` to `fadeBottom`. Over rows drawn beneath it, that is the rows
// faded out towards the edges over the background. The band itself spans
// `spanTop` to `spanBottom` of the list; `source` is the background under it.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float fadeTop;
    float fadeBottom;
    float spanTop;
    float spanBottom;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    float y = mix(spanTop, spanBottom, qt_TexCoord0.y);
    float top = fadeTop > 0.0 ? clamp(y / fadeTop, 0.0, 1.0) : 1.0;
    float bottom = fadeBottom < 1.0 ? clamp((1.0 - y) / (1.0 - fadeBottom), 0.0, 1.0) : 1.0;
    fragColor = texture(source, qt_TexCoord0) * ((1.0 - min(top, bottom)) * qt_Opacity);
}
