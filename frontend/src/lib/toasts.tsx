// Short notices in the bottom-right corner: add, remove, and the list the frame draws.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createRequiredContext } from "./context";

export type ToastType = "info" | "success" | "error";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

export interface ToastOps {
  addToast(message: string, type?: ToastType): string;
  removeToast(id: string): void;
}

export const TOAST_LIFETIME_MS = 3000;

const [ToastOpsContext, useToast] = createRequiredContext<ToastOps>("ToastOps");
const [ToastListContext, useToastList] = createRequiredContext<readonly Toast[]>("ToastList");
export { useToast, useToastList };

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const timers = useRef(new Map<string, number>());
  const counter = useRef(0);

  const removeToast = useCallback((id: string) => {
    window.clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const addToast = useCallback(
    (message: string, type: ToastType = "info") => {
      counter.current += 1;
      const id = `toast-${counter.current}`;
      setToasts((list) => [...list, { id, message, type }]);
      timers.current.set(
        id,
        window.setTimeout(() => removeToast(id), TOAST_LIFETIME_MS),
      );
      return id;
    },
    [removeToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) window.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const ops = useMemo(() => ({ addToast, removeToast }), [addToast, removeToast]);
  return (
    <ToastOpsContext.Provider value={ops}>
      <ToastListContext.Provider value={toasts}>{children}</ToastListContext.Provider>
    </ToastOpsContext.Provider>
  );
}
