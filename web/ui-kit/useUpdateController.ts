// The view's update controller: made on the first render, read as an external store, its schedule
// armed after mount and stopped on unmount.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { createUpdateController, type UpdateController, type UpdateControllerOptions, type UpdaterAdapter } from './update';

export function useUpdateController(adapter: UpdaterAdapter, options?: UpdateControllerOptions): UpdateController {
  const ref = useRef<UpdateController | null>(null);
  if (ref.current === null) ref.current = createUpdateController(adapter, options);
  const controller = ref.current;
  useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useEffect(() => {
    controller.startSchedule();
    return () => controller.dispose();
  }, [controller]);
  return controller;
}
