#pragma once
// What each header of geometry/ holds, one line each. This file is a map and includes nothing:
// include the header you need (those marked CGAL or OpenCASCADE are heavy to compile).
//
// edge_table.hpp      which faces meet at each edge: the adjacency behind measuring, orienting, holes
// face_grid.hpp       faces binned into a uniform grid: broad phase for face tests and ray casts
// glb.hpp             binary glTF written straight from an indexed mesh, and the unit marks of glTF files
// mesh.hpp            the indexed triangle mesh the actions share, and the measurements made on it
// mesh_cgal.hpp       mesh repair and measurement with CGAL, behind a small interface
// mesh_io.hpp         reading and writing model files (assimp, and our own STL, GLB and 3MF code)
// mesh_query.hpp      distance and ray queries against a fixed mesh (one CGAL AABB tree)
// mesh_section.hpp    horizontal cross-sections of a mesh (CGAL's slicer over an AABB tree)
// model_colors.hpp    a model's faces with the colour each shows (material, vertex colours, texture)
// model_mends.hpp     files other readers open and assimp refuses (GLB, OBJ), mended in memory
// occt_shape.hpp      B-rep solids through OpenCASCADE: measures, triangulation, STEP in and out
// orientation.hpp     face winding without CGAL: consistent, facing outwards, and the hole loops
// point_distance.hpp  distances from many points to a surface, points binned and faces swept past once
// position_welder.hpp vertices found by their position: the table that welds a mesh's corners
// print_geometry.hpp  what a print needs: areas facing up and down, overhangs, support volume
// rect_pack.hpp       packing rectangles into a rectangle: MaxRects, shelves for many items
// regions.hpp         planar regions for tool paths: closed loops with Clipper's booleans and offsets
// segmentation.hpp    splitting one body into parts by CGAL's shape-diameter segmentation
// shape_guard.hpp     whether a rebuilt surface is still the model: its box and enclosed volume
// solid.hpp           exact operations on closed meshes with CGAL: self-intersection, booleans, wrap
// step_export.hpp     STEP output through OpenCASCADE, one planar face per triangle
// stl.hpp             binary STL read into a welded mesh and written straight from one
// surface_mesh.hpp    the CGAL halfedge mesh and its conversions (CGAL translation units only)
// three_mf.hpp        3MF packages read (components, build items, units) and written, on libzip
// uv_charts.hpp       flattening one chart onto the plane with CGAL's least-squares conformal maps
// uv_glb.hpp          a mesh with texture coordinates written as binary glTF
// voxel.hpp           signed-distance voxel work with OpenVDB: inner offsets, booleans
// wall_thickness.hpp  the thinnest wall of a mesh, by rays cast inwards from its faces
