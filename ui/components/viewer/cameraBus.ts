/**
 * The camera bus that couples several model viewers (the comparison page makes one). A module of
 * its own, so that a page can make a bus without loading the 3D viewer's chunk up front.
 */
export interface CameraState {
  position: [number, number, number];
  target: [number, number, number];
}

export type CameraListener = (senderId: number, state: CameraState) => void;

export interface CameraBus {
  publish(senderId: number, state: CameraState): void;
  subscribe(listener: CameraListener): () => void;
}

/** Every listener hears every state, the sender's own included. */
export function createCameraBus(): CameraBus {
  const listeners = new Set<CameraListener>();
  return {
    publish(senderId, state) {
      for (const l of [...listeners]) l(senderId, state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
