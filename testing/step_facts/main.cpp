// step_facts FILE.step
// Prints one JSON object about a STEP file: the length units it declares, and, read back in
// millimetres, its solids, shells, faces, validity, bounding box, volume and face kinds. Exit 1
// when the file cannot be read.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <STEPControl_Reader.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

using nlohmann::json;

namespace {

// The explorer visits every occurrence, so a subshape reached along two paths (a face shared by
// two shells, say) is counted twice. A null shape counts 0.
std::size_t count(const TopoDS_Shape& shape, TopAbs_ShapeEnum kind) {
  std::size_t n = 0;
  for (TopExp_Explorer e(shape, kind); e.More(); e.Next()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: step_facts FILE.step\n");
    return 2;
  }
  // Dropping the printers keeps reader messages off stdout, which must carry only the JSON line.
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_Printer));
  STEPControl_Reader reader;
  // Set before the transfer, so geometry comes back in millimetres. FileUnits below still reports
  // the units the file declares.
  Interface_Static::SetCVal("xstep.cascade.unit", "MM");
  if (reader.ReadFile(argv[1]) != IFSelect_RetDone) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  TColStd_SequenceOfAsciiString lengths, angles, solid_angles;
  reader.FileUnits(lengths, angles, solid_angles);
  json units = json::array();
  // OCCT sequences are 1-based, so the loop runs from 1 to Length() inclusive.
  for (int i = 1; i <= lengths.Length(); ++i) units.push_back(lengths(i).ToCString());
  reader.TransferRoots();
  TopoDS_Shape shape = reader.OneShape();

  json out = {{"length_units", units}};
  out["solids"] = count(shape, TopAbs_SOLID);
  out["shells"] = count(shape, TopAbs_SHELL);
  out["faces"] = count(shape, TopAbs_FACE);
  out["valid"] = !shape.IsNull() && BRepCheck_Analyzer(shape).IsValid();
  // Starts false when there are no shells; otherwise a single open shell makes it false.
  bool closed = out["shells"] > 0;
  for (TopExp_Explorer e(shape, TopAbs_SHELL); e.More(); e.Next()) closed = closed && BRep_Tool::IsClosed(e.Current());
  out["closed"] = closed;
  json kinds = json::object();
  for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
    // The names follow GeomAbs_SurfaceType order. The min call sends any type value above 10 to
    // "other".
    static const char* names[] = {"plane",   "cylinder",   "cone",      "sphere", "torus", "bezier",
                                  "bspline", "revolution", "extrusion", "offset", "other"};
    auto type = BRepAdaptor_Surface(TopoDS::Face(e.Current())).GetType();
    std::string name = names[std::min<int>(type, 10)];
    kinds[name] = kinds.value(name, 0) + 1;
  }
  out["face_kinds"] = kinds;
  Bnd_Box box;
  // A null shape leaves the box void, so "bbox" is left out. The two false arguments leave
  // triangulation and shape tolerance out of the box.
  if (!shape.IsNull()) BRepBndLib::AddOptimal(shape, box, false, false);
  if (!box.IsVoid()) {
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    out["bbox"] = {{"min", {x0, y0, z0}}, {"max", {x1, y1, z1}}, {"size", {x1 - x0, y1 - y0, z1 - z0}}};
  }
  // Volume is computed only when there is at least one solid. A shape made only of shells or faces
  // gets no "volume" key.
  if (out["solids"] > 0) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    out["volume"] = props.Mass();
  }
  std::cout << out.dump() << "\n";
  return 0;
}
