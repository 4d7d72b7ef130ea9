// Types of what the page's checked scripts take from outside them: the script engine's tables and
// drawing geometry (page/src/engine/engine.js, loaded into the page as a classic script), the
// factory gains that page/build.mjs writes into the page, and what the plug-in's editor injects
// (window.__DAZIVE__) and its link shim provides (window.__JUCE__). Checked by `npm run lint`.

/** A container row of the engine's SHAPES table; lengths in m, f0 in Hz. */
interface ShapeRow {
  key: string; name: string; kind: number;
  rx1: number; rx2: number; ry: number; rz: number; h: number; R: number;
  bx: number; by: number; bz: number; rr: number;
  handle: boolean; f0: number; ratios: number[];
}
/** A shell material row of SHELLS. */
interface ShellRow {
  key: string; name: string; color: string;
  fs: number; t60: number; lp: number; trans: number; adm: number; e: number;
}
/** A fill material row of FILLS; r in m, rho in kg/m³, frequencies in Hz. */
interface FillRow {
  key: string; name: string; color: string;
  r: number; rho: number; e: number; mu: number; f: number[];
  t60: number; lp: number; hp: number; grains: number; noise: number; ring: number;
}
/** A shape scaled to a size: the cavity's dimensions in m and its bounding box. */
interface Geom {
  kind: number; handle: boolean;
  rx1: number; rx2: number; ry: number; rz: number; h: number; R: number;
  bx: number; by: number; bz: number; rr: number;
  min: number[]; max: number[]; cx: number; halfX: number;
}

declare const SHAPES: ShapeRow[];
declare const SHELLS: ShellRow[];
declare const FILLS: FillRow[];
/** The engine's parameters by name with their defaults, in the order the engine lists them. */
declare const ENGINE_PARAMS: Record<string, number>;
declare function buildGeom(row: ShapeRow, size: number): Geom;
/** Signed distance (m) to the inner wall, negative inside; writes the outward normal into `n`. */
declare function sdf(g: Geom, x: number, y: number, z: number, n: ArrayLike<number> & { [i: number]: number }): number;

/** The factory presets' loudness gains: sample rate -> calibration key -> gain. */
declare const FACTORY_GAINS: Record<string, Record<string, number>>;

/**
 * A session's page snapshot as the bridge writes it. One read back from a session may be damaged
 * or foreign: every field may be missing or of another kind (`any` where the page takes the value
 * as it comes, as it always has).
 */
interface PageSnapshot {
  cfg?: unknown; params?: Record<string, any>; sel?: { user?: boolean; i?: number } | null;
  edited?: unknown; maxParticles?: any; octave?: any; roomSize?: unknown; name?: unknown;
  user?: unknown;
}

interface Window {
  /** Injected by the editor: the sample rate, the library's storage key, the stored snapshot. */
  __DAZIVE__?: { sr?: unknown; userKey?: unknown; saved?: PageSnapshot | null };
  /** The plug-in's event backend (link_shim.js) and the web view's initialisation data. */
  __JUCE__?: {
    initialisationData?: { inDaw?: unknown };
    backend?: {
      emitEvent(name: string, payload: unknown): void;
      addEventListener(name: string, fn: (payload: any) => void): unknown;
      removeEventListener(handle: unknown): void;
    };
  };
  webkitAudioContext?: unknown;
}

interface AudioContext {
  /** Set by the bridge's stand-in context: the processor measures loudness, the page does not. */
  ownCalibration?: boolean;
}
