// Makes the program's menu icons from one square source picture: for each
// size, a PNG of exactly size × size pixels under <out>/hicolor/<n>x<n>/apps/,
// the picture scaled to fit and centred on a transparent square (a source that
// is not square keeps its proportions).
//   vantir-make-icons <source.png> <out folder> <name> <size>...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <source.png> <out folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == nullptr) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
    return 1;
  }
  const int width = gdk_pixbuf_get_width(source);
  const int height = gdk_pixbuf_get_height(source);
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size > 4096) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const double scale = static_cast<double>(size) / (width > height ? width : height);
    const int w = std::max(1, static_cast<int>(width * scale + 0.5));
    const int h = std::max(1, static_cast<int>(height * scale + 0.5));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_HYPER);
    GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    gdk_pixbuf_fill(square, 0x00000000);
    gdk_pixbuf_copy_area(scaled, 0, 0, w, h, square, (size - w) / 2, (size - h) / 2);
    const std::string folder = std::string(argv[2]) + "/hicolor/" + std::to_string(size) + "x" +
                               std::to_string(size) + "/apps";
    std::filesystem::create_directories(folder);
    const std::string out = folder + "/" + argv[3] + ".png";
    if (!gdk_pixbuf_save(square, out.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), error->message);
      return 1;
    }
    g_object_unref(scaled);
    g_object_unref(square);
  }
  g_object_unref(source);
  return 0;
}
