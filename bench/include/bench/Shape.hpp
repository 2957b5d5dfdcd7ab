#ifndef TOVA_PLUGIN_BENCH_SHAPE_HPP_
#define TOVA_PLUGIN_BENCH_SHAPE_HPP_

namespace bench
{
  /// The interface that every generated plugin class implements.
  class Shape
  {
  public:
    virtual ~Shape() = default;

    /// The shape's area.
    virtual double area() const = 0;
  };

  /// A raw library's exported factory function for one shape class.
  using MakeShapeFunction = Shape *(*)();

  /// What a raw library exports as `bench_shape_table`: the names of its
  /// classes, whose factories are `bench_make_shape_NNNN`.
  struct RawShapeTable
  {
    unsigned long count;
    const char *const *names;
  };

  /// The name under which a raw library exports its table.
  constexpr const char *RawShapeTableSymbol = "bench_shape_table";
}

#endif
