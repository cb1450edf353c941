// How MLT's own vorlent filter takes the parameters of the filter's table as properties: by the
// table's names, with two exceptions that the editors and MLT's project files need.
#pragma once

#include "filter/FilterInstance.h"

namespace vorlent_mlt {

struct Property {
  const char* name;
  // Property units per table unit: rotation is in degrees clockwise, as the editors' own
  // transforms show it, where the table has turns counter-clockwise.
  double scale;
  const char* unit;
};

// The picture is `resource`, a name MLT's XML loader resolves against the project's folder:
// a project names it beside itself and renders the same from any folder.
Property PropertyOf(int param);

}  // namespace vorlent_mlt
