/* The libvips counterpart of vt_render for bench/render_vs_vips.sh: one
 * process, a full decode of the JPEG, then large from the image, medium from
 * large and thumb from medium with the Catmull-Rom ("cubic") kernel, each
 * saved as WebP at quality 75 with the fastest effort.
 *   vips_render IN OUTDIR */
#include <stdio.h>
#include <vips/vips.h>

static VipsImage *resized(VipsImage *src, int longest) {
  int w = vips_image_get_width(src), h = vips_image_get_height(src);
  double scale = (double)longest / (w > h ? w : h);
  VipsImage *out = NULL, *mem = NULL;
  if (vips_resize(src, &out, scale, "kernel", VIPS_KERNEL_CUBIC, NULL)) vips_error_exit(NULL);
  mem = vips_image_copy_memory(out);
  g_object_unref(out);
  if (!mem) vips_error_exit(NULL);
  return mem;
}

static void save(VipsImage *img, const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.webp", dir, name);
  if (vips_webpsave(img, path, "Q", 75, "effort", 0, NULL)) vips_error_exit(NULL);
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc != 3) {
    fprintf(stderr, "usage: vips_render IN OUTDIR\n");
    return 2;
  }
  VipsImage *in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL);
  if (!in) vips_error_exit(NULL);
  VipsImage *full = vips_image_copy_memory(in);
  if (!full) vips_error_exit(NULL);
  VipsImage *large = resized(full, 2048);
  save(large, argv[2], "large");
  VipsImage *medium = resized(large, 1024);
  save(medium, argv[2], "medium");
  VipsImage *thumb = resized(medium, 320);
  save(thumb, argv[2], "thumb");
  g_object_unref(thumb);
  g_object_unref(medium);
  g_object_unref(large);
  g_object_unref(full);
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
