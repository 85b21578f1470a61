#version 440
// One direction of a separable Gaussian blur, cut off at `radius` texels.
// Neighbouring taps are paired into one linear-filtered read. Edges clamp.
// Built with MASKED, the result is shown through the alpha of `maskSource`.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 texelStep;
    float deviation;
    float radius;
};
layout(binding = 1) uniform sampler2D source;
#ifdef MASKED
layout(binding = 2) uniform sampler2D maskSource;
#endif

float weight(float x)
{
    return x <= radius ? exp(-x * x / (2.0 * deviation * deviation)) : 0.0;
}

void main()
{
    vec4 sum = texture(source, qt_TexCoord0);
    float total = 1.0;
    // Taps 1..64 in pairs; the largest radius used is 32.
    for (int k = 0; k < 32; ++k) {
        float a = float(2 * k + 1);
        float b = a + 1.0;
        float wa = weight(a);
        float wb = weight(b);
        float w = wa + wb;
        if (w <= 0.0)
            break;
        vec2 offset = texelStep * ((a * wa + b * wb) / w);
        sum += w * (texture(source, qt_TexCoord0 + offset) + texture(source, qt_TexCoord0 - offset));
        total += 2.0 * w;
    }
    fragColor = sum / total * qt_Opacity;
#ifdef MASKED
    fragColor *= texture(maskSource, qt_TexCoord0).a;
#endif
}
