import { useEffect, useState } from "react";
import { getProject } from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import type { ProjectWithSettings } from "../bridge/types";
import { Button } from "../components/Button";
import { PanelSkeleton } from "../components/Skeleton";
import { useI18n } from "../i18n/I18nProvider";
import { ProjectConfigurationForm } from "./ProjectConfigurationForm";

export interface ProjectSettingsPageProps {
  projectId: string;
  onBack: () => void;
}

/** Loads one project and edits its name, start URL and crawl settings. */
export default function ProjectSettingsPage({ projectId, onBack }: ProjectSettingsPageProps) {
  const { t, coreText } = useI18n();
  const [loaded, setLoaded] = useState<ProjectWithSettings | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setLoaded(null);
    setError(null);
    getProject(projectId).then(
      (reply) => current && setLoaded(reply),
      (reason) => current && setError(errorText(reason)),
    );
    return () => {
      current = false;
    };
  }, [projectId]);

  return (
    <div data-project-id={projectId}>
      {error !== null ? (
        <div className="flex flex-col items-start gap-4 rounded-2xl border border-red-200 bg-red-50 p-6">
          <p role="alert" className="text-sm text-red-700">
            {coreText(error)}
          </p>
          <Button variant="outline" onClick={onBack}>
            {t("common.cancel")}
          </Button>
        </div>
      ) : loaded === null ? (
        <PanelSkeleton rows={8} />
      ) : (
        <ProjectConfigurationForm
          key={projectId}
          projectId={projectId}
          initialName={loaded.project?.name ?? ""}
          initialStartUrl={loaded.project?.startUrl ?? ""}
          initialSettings={loaded.settings ?? {}}
          onClose={onBack}
        />
      )}
    </div>
  );
}
