// A library for the test of check_exported_symbols.cmake: a class whose
// destructor is exported in its three variants, a strong function, and a
// weak template instance whose demangled name starts with its return type.
// Built with PELORA_FOREIGN_WEAK, it also exports two instances of that
// template's twin outside the namespace, one of them returning a type of the
// namespace.
namespace velto {

class Widget {
 public:
  virtual ~Widget();
};

Widget::~Widget() = default;

int Count() { return 1; }

template <typename T>
T Zero() {
  return T();
}
template int Zero<int>();

}  // namespace velto

#ifdef PELORA_FOREIGN_WEAK
template <typename T>
T Zero() {
  return T();
}
template int Zero<int>();
template velto::Widget* Zero<velto::Widget*>();
#endif
